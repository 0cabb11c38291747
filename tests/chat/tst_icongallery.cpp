/*
 * Checks that the chat's symbol names lead to glyphs in the bundled symbol font and that the Icon
 * item really paints them. The earlier tests ask Symbols and the raw font directly; the later ones
 * build a QML window from a string, show it, grab it and count pixels that differ from a known
 * background colour. Each grabbed image is also saved, so a person can look at what the pixel
 * checks only sample. Qt Test runs the slots in the order they are declared, and the heap
 * measurement relies on being first.
 */
#include "chat/Symbols.h"
#include "theme/Theme.h"

#include "QmlObjects.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRawFont>
#include <QResource>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <malloc.h>

#include <memory>

// The QML strings below import both modules. Naming the static plugins here makes the linker keep
// them; without that the imports would not resolve.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// Every cell: the symbol at 28 px over its name. Saved as a PNG for a person to look at.
const char *galleryQml = "import QtQuick\n"
                         "import QtQuick.Window\n"
                         "import Kestrel9.Chat\n"
                         "import Kestrel9.Theme\n"
                         "Window {\n"
                         "    width: 1040; height: grid.implicitHeight + 32\n"
                         "    color: Theme.background\n"
                         "    Grid {\n"
                         "        id: grid\n"
                         "        x: 16; y: 16; columns: 4; columnSpacing: 8; rowSpacing: 8\n"
                         "        Repeater {\n"
                         "            model: Symbols.names\n"
                         "            delegate: Rectangle {\n"
                         "                required property string modelData\n"
                         "                width: 248; height: 72; radius: 8; color: Theme.surfaceRaised\n"
                         "                Icon {\n"
                         "                    objectName: 'icon:' + parent.modelData\n"
                         "                    name: parent.modelData\n"
                         "                    size: 28\n"
                         "                    width: 40; height: 40; x: 104; y: 4\n"
                         "                }\n"
                         "                Text {\n"
                         "                    text: parent.modelData\n"
                         "                    color: Theme.textSecondary\n"
                         "                    font: Theme.captionFont\n"
                         "                    width: parent.width - 8; x: 4; y: 50\n"
                         "                    horizontalAlignment: Text.AlignHCenter; elide: Text.ElideMiddle\n"
                         "                }\n"
                         "            }\n"
                         "        }\n"
                         "    }\n"
                         "}\n";

// Loads the font file on its own, apart from the font database, so that supportsCharacter()
// answers for this font alone and no system font can stand in for a missing glyph. If the resource
// cannot be opened the result is an invalid QRawFont, which the caller has to check.
QRawFont symbolFont()
{
    QFile file(Symbols::fontResourcePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QRawFont(file.readAll(), 28);
}

// Pixels of `rect` that differ clearly from the cell colour behind the icon.
int inkedPixels(const QImage &image, const QRect &rect, QColor background)
{
    // The rectangle has to lie inside the image, since pixelColor() has no valid answer outside
    // it.
    int count = 0;
    // bottom() and right() of a QRect are the last row and column still inside it, hence <= in
    // both loops.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The three channel differences are added up: 32 in each channel gives 96 and does not
            // count, 33 in each gives 99 and does. Faint antialiased edges therefore stay out of
            // the count.
            if (qAbs(pixel.red() - background.red()) + qAbs(pixel.green() - background.green())
                    + qAbs(pixel.blue() - background.blue())
                > 96)
                ++count;
        }
    }
    return count;
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after, which then runs once per
// row. The object holds no state; each test that draws makes its own engine and window.
class TestIconGallery : public QObject
{
    Q_OBJECT

private slots:
    // The bundled font is drawn from the executable's own copy: it is stored uncompressed and
    // neither registering it nor drawing with it copies its bytes onto the heap. First, so the
    // font is not yet loaded.
    void bundledFontIsReadInPlace()
    {
        // A compressed resource would have to be unpacked into a buffer first, so reading in place
        // depends on this.
        QCOMPARE(QResource(Symbols::fontResourcePath()).compressionAlgorithm(), QResource::NoCompression);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer replaces malloc, so glibc's mallinfo2() would not see the allocations
        // to be measured.
        QSKIP("the heap is the sanitizer's here");
#else
        // Filling the font database allocates memory too. Doing it before the first reading keeps
        // that out of the measured growth.
        QFontDatabase::families(); // the desktop's fonts, listed before any view draws
        // Large blocks are mapped apart from the heap's arena: both count.
        const auto inUse = [] {
            // uordblks counts the bytes in use in the arena and hblkhd those in separately mapped
            // blocks. A copy of the font could land in either.
            const struct mallinfo2 info = mallinfo2();
            return qint64(info.uordblks + info.hblkhd);
        };
        const qint64 before = inUse();
        QFont font(Symbols::fontFamily());
        font.setPixelSize(28);
        // A QFont is only a description until it is used. Measuring a glyph forces the font to be
        // loaded between the two readings.
        QVERIFY(QFontMetricsF(font).horizontalAdvance(Symbols::glyph(QStringLiteral("gearshape"))) > 0);
        const qint64 grown = inUse() - before;
        // The limit leaves room for ordinary bookkeeping. The message shows whole KiB, rounded
        // down: 300,000 bytes read as 292.
        QVERIFY2(grown < 256 * 1024, qPrintable(QStringLiteral("the heap grew by %1 KiB").arg(grown / 1024)));
#endif
    }

    // The names the chat views draw: composer, recording bar, message list, bubbles, tool rows,
    // voice notes and the update banner.
    void everyNameTheViewsUseHasAGlyph_data()
    {
        QTest::addColumn<QString>("name");
        // The list is written by hand, so this test covers a name that a view starts to use only
        // once it is added here.
        for (const char *name : {"plus.bubble",
                                 "plus",
                                 "arrow.up",
                                 "arrow.up.circle",
                                 "arrow.up.circle.fill",
                                 "mic.fill",
                                 "xmark",
                                 "stop.fill",
                                 "play.fill",
                                 "pause.fill",
                                 "chevron.down",
                                 "ellipsis.vertical",
                                 "bubble.left.and.bubble.right",
                                 "clock",
                                 "checkmark",
                                 "exclamationmark.triangle.fill",
                                 "lock.slash",
                                 "camera",
                                 "terminal",
                                 "globe",
                                 "magnifyingglass",
                                 "doc.text",
                                 "book",
                                 "checklist",
                                 "list.bullet",
                                 "square.and.pencil",
                                 "chevron.left.forwardslash.chevron.right",
                                 "photo",
                                 "brain",
                                 "hammer.fill",
                                 "sidebar.left",
                                 "pin",
                                 "pin.slash",
                                 "bell",
                                 "bell.slash",
                                 "gearshape",
                                 "pencil",
                                 "trash"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyNameTheViewsUseHasAGlyph()
    {
        QFETCH(QString, name);
        const QRawFont font = symbolFont();
        QVERIFY(font.isValid());
        const QString glyph = Symbols::glyph(name);
        // The size is in UTF-16 units, so the glyph must be a single unit for at(0) below to be
        // the whole character. An empty string fails here, before at(0) is reached.
        QCOMPARE(glyph.size(), 1);
        QVERIFY2(font.supportsCharacter(glyph.at(0)), qPrintable(name));
        // The gallery below takes its model from names(), so a name absent from that list would
        // never be drawn there.
        QVERIFY(Symbols::names().contains(name));
    }

    void namesDrawDistinctGlyphs()
    {
        // The set drops repeats: two names sharing a glyph would leave it smaller than the list of
        // names.
        QSet<QString> glyphs;
        for (const QString &name : Symbols::names())
            glyphs.insert(Symbols::glyph(name));
        QCOMPARE(glyphs.size(), Symbols::names().size());
        QCOMPARE(Symbols::glyph(QStringLiteral("no.such.symbol")), QString());
    }

    void bundledFontIsLoaded() { QVERIFY(!Symbols::fontFamily().isEmpty()); }

    // "arrow.up.circle.fill" is a disc with the arrow cut out, where the font's own glyph is only
    // a ring: between the ring and the arrow the filled one is inked, the plain one is not.
    void aFilledSymbolIsDrawnFilled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("filled");
        QTest::newRow("filled") << "arrow.up.circle.fill" << true;
        QTest::newRow("plain") << "arrow.up.circle" << false;
    }

    void aFilledSymbolIsDrawnFilled()
    {
        QFETCH(QString, name);
        QFETCH(bool, filled);
        QQmlEngine engine;
        // The knockout colour equals the window colour, so a cut-out part reads as background and
        // only white counts as ink. The icon fills its 56 × 56 box at (20, 20), which is why the
        // sample points below are written as 20 plus an offset.
        const QByteArray qml = "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Chat\nimport Kestrel9.Theme\n"
                               "Window { width: 96; height: 96; color: Theme.surface\n"
                               "    Icon { objectName: 'icon'; x: 20; y: 20; width: 56; height: 56; size: 56;"
                               " color: 'white'; knockoutColor: Theme.surface; name: '"
            + name.toLatin1() + "' } }\n";
        // Declared after the engine, so it is destroyed before it.
        const auto root = createFromQml(engine, qml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        const QImage image = window->grabWindow();
        QVERIFY(!saveArtefact(image, QStringLiteral("icon-") + name + QStringLiteral(".png")).isEmpty());
        // The grabbed image is in device pixels, the QML in logical units. At a ratio of 2 the
        // 96-unit window gives an image 192 wide, and the point (36, 54) is read at (72, 108).
        const qreal scale = image.width() / qreal(window->width());
        const auto inked = [&](QPointF at) {
            const QPoint pixel = (at * scale).toPoint();
            // A 1 × 1 rectangle yields a count of 0 or 1, which serves as the yes or no for that
            // point.
            return inkedPixels(image, QRect(pixel, QSize(1, 1)), Theme::surface()) == 1;
        };
        // Left of the arrow's shaft, well inside the ring: the disc's own area.
        QCOMPARE(inked(QPointF(20 + 16, 20 + 34)), filled);
        // The arrow's shaft below its head is cut out of the disc.
        if (filled)
            QVERIFY(!inked(QPointF(20 + 28, 20 + 38)));
    }

    void galleryShowsEverySymbol()
    {
        QQmlEngine engine;
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);

        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(!saveArtefact(image, QStringLiteral("icon-gallery.png")).isEmpty());

        const QStringList names = Symbols::names();
        for (const QString &name : names) {
            // The delegate sets this objectName from the same list of names, so a symbol without a
            // cell fails here under its own name.
            QQuickItem *icon = findItem(window->contentItem(), QLatin1String("icon:") + name);
            QVERIFY2(icon, qPrintable(name));
            // The box is the 40 × 40 Icon item, from y 4 to 44 in its cell. The caption starts at
            // y 50, so its text cannot pass for a drawn symbol.
            const QRectF box = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height()));
            const qreal scale = image.width() / qreal(window->width());
            // toAlignedRect() rounds outwards, so a fractional scale does not cut off pixels at
            // the edge.
            const QRect pixels = QRectF(box.topLeft() * scale, box.size() * scale).toAlignedRect();
            // The cell behind the icon is surfaceRaised, not the window's background. At scale 1
            // the box has 1,600 pixels, so even a thin symbol can pass the bound while a blank one
            // fails.
            QVERIFY2(inkedPixels(image, pixels, Theme::surfaceRaised()) > 20, qPrintable(name));
        }
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestIconGallery)
#include "tst_icongallery.moc"
