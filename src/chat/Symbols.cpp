#include "chat/Symbols.h"

#include <QFontDatabase>
#include <QResource>

#include <utility>

namespace {

// Name → code point in Material Icons, nearest in meaning.
constexpr std::pair<const char *, char16_t> catalogue[] = {
    {"plus.bubble", 0xe266}, // add_comment
    {"plus", 0xe145}, // add
    {"arrow.up", 0xe5d8}, // arrow_upward
    {"arrow.up.circle", 0xf182}, // arrow_circle_up
    // The font's arrow_circle_up is drawn outlined: the filled form is its disc with the arrow cut
    // out of it (cutOutGlyph).
    {"arrow.up.circle.fill", 0xef4a}, // circle
    {"mic.fill", 0xe029}, // mic
    {"xmark", 0xe5cd}, // close
    {"stop.fill", 0xe047}, // stop
    {"play.fill", 0xe037}, // play_arrow
    {"pause.fill", 0xe034}, // pause
    {"chevron.down", 0xe5cf}, // expand_more
    {"ellipsis.vertical", 0xe5d4}, // more_vert
    {"bubble.left.and.bubble.right", 0xe0bf}, // forum
    {"clock", 0xe8b5}, // schedule
    {"checkmark", 0xe5ca}, // check
    {"checkmark.circle.fill", 0xe86c}, // check_circle
    {"circle", 0xe836}, // radio_button_unchecked
    {"xmark.circle", 0xe888}, // highlight_off
    {"chevron.left", 0xe5cb}, // chevron_left
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    {"lock.slash", 0xe641}, // no_encryption
    {"camera", 0xe412}, // photo_camera
    {"terminal", 0xeb8e}, // terminal
    {"globe", 0xe80b}, // public
    {"magnifyingglass", 0xe8b6}, // search
    {"doc.text", 0xe873}, // description
    {"book", 0xe865}, // book
    {"checklist", 0xe6b1}, // checklist
    {"list.bullet", 0xe241}, // format_list_bulleted
    {"square.and.pencil", 0xe745}, // edit_note
    {"chevron.left.forwardslash.chevron.right", 0xe86f}, // code
    {"photo", 0xe410}, // photo
    {"brain", 0xea4a}, // psychology
    {"hammer.fill", 0xea3c}, // construction
    {"sparkles", 0xe65f}, // auto_awesome
    {"point.3.filled.connected.trianglepath.dotted", 0xe9f4}, // hub
    {"chevron.right", 0xe5cc}, // chevron_right
    {"questionmark.bubble.fill", 0xe0c6}, // live_help
    {"bubble.left.and.bubble.right.fill", 0xe8af}, // question_answer
    {"message.fill", 0xe0c9}, // message
    {"arrow.right", 0xe5c8}, // arrow_forward
    {"doc.on.doc", 0xe14d}, // content_copy
    {"person.bubble.fill", 0xf0e2}, // support_agent
    {"sidebar.left", 0xf114}, // view_sidebar
    {"pin", 0xf10d}, // push_pin
    {"pin.slash", 0xe15d}, // remove_circle_outline
    {"bell", 0xe7f4}, // notifications
    {"bell.slash", 0xe7f6}, // notifications_off
    {"gearshape", 0xe8b8}, // settings
    {"pencil", 0xe3c9}, // edit
    {"trash", 0xe872}, // delete
    {"qrcode.viewfinder", 0xf206}, // qr_code_scanner
    {"questionmark.circle", 0xe8fd}, // help_outline
    {"checkmark.square.fill", 0xe834}, // check_box
    {"square", 0xe835}, // check_box_outline_blank
    {"paperplane.fill", 0xe163}, // send
    {"qrcode", 0xef6b}, // qr_code
    {"xmark.circle.fill", 0xe5c9}, // cancel
    {"clock.badge.exclamationmark", 0xe426}, // timer_off
};

// Filled symbols drawn as a disc of the catalogue with this mark cut out of it.
constexpr std::pair<const char *, char16_t> cutOuts[] = {
    {"arrow.up.circle.fill", 0xe5d8}, // arrow_upward
};

QString glyphIn(const auto &table, const QString &name)
{
    for (const auto &[entry, codePoint] : table) {
        if (name == QLatin1String(entry))
            return QString(QChar(codePoint));
    }
    return {};
}

} // namespace

Symbols::Symbols(QObject *parent)
    : QObject(parent)
{ }

QString Symbols::fontFamily()
{
    static const QString family = [] {
        // Registered over the executable's own bytes: loading it by name would copy it onto the
        // heap, and again for each thread that draws with it. The desktop's fonts are listed first,
        // so this copy, registered later, is the one drawn when the desktop has the family too
        // (possibly compressed, which would be unpacked onto the heap).
        QFontDatabase::families();
        const QResource resource(fontResourcePath());
        const QByteArray bytes = resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
            : resource.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.constFirst();
    }();
    return family;
}

QStringList Symbols::names()
{
    QStringList result;
    for (const auto &[name, codePoint] : catalogue)
        result.append(QLatin1String(name));
    return result;
}

QString Symbols::glyph(const QString &name)
{
    return glyphIn(catalogue, name);
}

QString Symbols::cutOutGlyph(const QString &name)
{
    return glyphIn(cutOuts, name);
}
