/*
 * Checks how chat messages look and behave as bubbles, from single style functions up to whole
 * windows drawn from QML. The low-level tests compare icons, sizes, colours and corner paths with
 * fixed values, and compare the bubble's triangles with a painter's picture by drawing them in
 * software. The window tests fill a MessageListModel with made-up records, hand it to QML as
 * `gallery`, show the window and then look up items by object name to measure, click or grab them.
 * Each of those tests builds its own engine, model and window, and the model has to be in the root
 * context before the QML is created. Some tests also save their pictures for a person to look at.
 */
#include "chat/BubbleImage.h"
#include "chat/BubbleMesh.h"
#include "chat/BubbleShape.h"
#include "chat/MessageBubbleStyle.h"
#include "chat/ToolCallIcon.h"
#include "rooms/MessageListModel.h"
#include "store/ChatMessage.h"
#include "theme/Theme.h"

#include "EncodedImage.h"
#include "QmlObjects.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>

// Statically linked QML plugins are registered only if something refers to them. Without these
// lines the imports of Kestrel9.Chat and Kestrel9.Theme in the QML strings below could not be
// resolved in a static build.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

using Fields = ChatMessage::Fields;

// Completes a partly filled set of fields into a message. The id and the timestamp are overwritten
// whatever the caller gave, while a msgId set by the caller is kept. The fields come in by value,
// so they can be changed here and then moved into the message.
std::shared_ptr<ChatMessage> record(Fields fields)
{
    // The id has to be set before the msgId, which is derived from it when absent: the same UUID
    // in upper case without braces. A fresh id for each record also keeps the image load keys of
    // different rows apart.
    fields.id = QUuid::createUuid();
    if (!fields.msgId)
        fields.msgId = fields.id.toString(QUuid::WithoutBraces).toUpper();
    fields.timestamp = QDateTime::currentDateTimeUtc();
    return std::make_shared<ChatMessage>(std::move(fields));
}

// A column of bubbles over `messages`, as the room's list lays them out, on a dark window.
const char *galleryQml = "import QtQuick\n"
                         "import QtQuick.Window\n"
                         "import Kestrel9.Chat\n"
                         "import Kestrel9.Theme\n"
                         "Window {\n"
                         "    width: 480; height: column.implicitHeight + 16\n"
                         "    color: Theme.background\n"
                         "    Column {\n"
                         "        id: column\n"
                         "        y: 8; width: parent.width; spacing: 8\n"
                         "        Repeater {\n"
                         "            model: gallery\n"
                         "            delegate: MessageBubble {\n"
                         "                objectName: 'row:' + index\n"
                         "                width: column.width\n"
                         "                messages: gallery\n"
                         "            }\n"
                         "        }\n"
                         "    }\n"
                         "}\n";

// Depth-first search by object name that returns the first match, or null when there is none. It
// follows both the QObject children and the visual children, because a QML object may be reachable
// through just one of the two trees. `root` must not be null.
QObject *findObject(QObject *root, const QString &objectName)
{
    if (root->objectName() == objectName)
        return root;
    // Menus and their items hang off the item tree as plain children.
    for (QObject *child : root->children()) {
        if (QObject *found = findObject(child, objectName))
            return found;
    }
    // The visual children come second. An item that is both a QObject child and a visual child is
    // searched twice when nothing matches, which costs time but does not change the result.
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findObject(child, objectName))
                return found;
        }
    }
    return nullptr;
}

// The item's own rectangle in scene coordinates, so that bubbles nested at different depths can be
// compared directly with the window's edges.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What a graphics card draws of `mesh`, a triangle strip, over black: each pixel whose centre a
// triangle covers (the top-left rule on shared edges) gets the triangle's interpolated colour,
// blended premultiplied.
QImage rasterise(const BubbleMesh &mesh, QSize size)
{
    // The picture starts opaque black and stays opaque, since each pixel is written back with
    // qRgb. The painter's picture in the mesh test starts the same way, so the two can be compared
    // channel by channel.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // Twice the signed area of the triangle a, b, p. With y pointing down it is positive when the
    // three run clockwise on screen: (0,0), (10,0), (0,10) gives 10 * 10 - 0 = 100 for an area of
    // 50. Zero means that p lies on the line through a and b.
    const auto edge = [](const QPointF &a, const QPointF &b, const QPointF &p) {
        return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
    };
    // Holds for clockwise triangles only, which is why the winding is put right below before this
    // is asked. There a top edge runs left to right and a left edge runs upwards. Of two triangles
    // sharing an edge just one owns it, so a pixel centre exactly on it is blended once and
    // see-through colours do not double up.
    const auto topLeft = [](const QPointF &a, const QPointF &b) {
        return (b.y() == a.y() && b.x() > a.x()) || b.y() < a.y();
    };
    // Each index starts a triangle with the two after it, so n indices give n - 2 triangles.
    // Testing t + 2 against the size also makes a strip of fewer than three indices draw nothing.
    for (qsizetype t = 0; t + 2 < mesh.indices.size(); ++t) {
        QSGGeometry::ColoredPoint2D v[3] = {mesh.vertices[mesh.indices[t]], mesh.vertices[mesh.indices[t + 1]],
                                            mesh.vertices[mesh.indices[t + 2]]};
        QPointF p[3] = {{v[0].x, v[0].y}, {v[1].x, v[1].y}, {v[2].x, v[2].y}};
        const qreal area = edge(p[0], p[1], p[2]);
        // Strips may repeat vertices to join separate pieces, which gives triangles without area.
        // They cover no pixel, and skipping them also keeps the later division by `whole` away
        // from zero.
        if (area == 0)
            continue;
        // Neighbouring triangles of a strip alternate in winding. Swapping two corners makes each
        // one clockwise, as the inside test and the top-left rule need. Points and coloured
        // vertices are swapped together, or the colours would end up on the wrong corners.
        if (area < 0) {
            std::swap(v[1], v[2]);
            std::swap(p[1], p[2]);
        }
        // `area` still has the sign from before the swap, so its absolute value is what the three
        // weights below add up to.
        const qreal whole = std::abs(area);
        // Only the pixels of the triangle's bounding box are tested, cut to the image so that
        // setPixel is not called outside it. A triangle wholly outside leaves an empty range and
        // its loops do not run.
        const int left = std::max(0, int(std::floor(std::min({p[0].x(), p[1].x(), p[2].x()}))));
        const int right = std::min(size.width() - 1, int(std::ceil(std::max({p[0].x(), p[1].x(), p[2].x()}))));
        const int top = std::max(0, int(std::floor(std::min({p[0].y(), p[1].y(), p[2].y()}))));
        const int bottom = std::min(size.height() - 1, int(std::ceil(std::max({p[0].y(), p[1].y(), p[2].y()}))));
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                // w[k] is the area opposite corner k and so the weight of that corner's colour: at
                // the corner itself it equals `whole` and the other two are zero. owns[k] speaks
                // of the same edge as w[k], so the two arrays must keep the same order.
                const qreal w[3] = {edge(p[1], p[2], centre), edge(p[2], p[0], centre), edge(p[0], p[1], centre)};
                const bool owns[3] = {topLeft(p[1], p[2]), topLeft(p[2], p[0]), topLeft(p[0], p[1])};
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && (w[k] > 0 || (w[k] == 0 && owns[k]));
                if (!inside)
                    continue;
                // Interpolates one channel and scales it from 0..255 to 0..1. Dividing by `whole`
                // turns the weights into shares that add up to one.
                const auto mix = [&](auto channel) {
                    return (w[0] * channel(v[0]) + w[1] * channel(v[1]) + w[2] * channel(v[2])) / whole / 255;
                };
                const qreal r = mix([](const auto &c) { return c.r; });
                const qreal g = mix([](const auto &c) { return c.g; });
                const qreal b = mix([](const auto &c) { return c.b; });
                const qreal a = mix([](const auto &c) { return c.a; });
                const QRgb under = image.pixel(x, y);
                // The source is already multiplied by its alpha, so it is added as it is and only
                // the destination is scaled. A vertex colour of 128 with alpha 128 over 200 gives
                // 128 + 200 * (1 - 128/255), about 227.6, which rounds to 228. The clamp catches
                // sums that rounding pushes out of range.
                const auto over = [&](qreal source, int destination) {
                    return std::clamp(int(std::lround(source * 255 + destination * (1 - a))), 0, 255);
                };
                image.setPixel(x, y, qRgb(over(r, qRed(under)), over(g, qGreen(under)), over(b, qBlue(under))));
            }
        }
    }
    return image;
}

} // namespace

// QtTest calls the private slots in the order they are declared. A slot whose name ends in _data
// only fills the table for the slot of the same name, which then runs once per row, with QFETCH
// reading the columns by name and type. Column names and types in such a pair must therefore stay
// in step.
class TestMessageBubble : public QObject
{
    Q_OBJECT

private slots:
    void toolIconName_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("symbol");
        // The tool name doubles as the row's tag, except for the empty name, which gets a readable
        // tag. The variant then holds an empty string and is not null, so that row takes a
        // different path from the "absent" row at the end.
        const auto row = [](const char *name, const char *symbol) {
            QTest::newRow(*name ? name : "empty") << QVariant(QString::fromLatin1(name)) << QString::fromLatin1(symbol);
        };
        row("Bash", "terminal"); // lower-cased before the test
        row("read_file", "doc.text"); // reading comes before writing files
        row("write_file", "square.and.pencil");
        row("web_search", "magnifyingglass");
        row("web_fetch", "globe");
        row("search_url", "globe"); // the web words before searching
        row("browser_screenshot", "camera");
        row("get_logs", "terminal");
        row("catalog", "terminal"); // holds "log"
        row("prune", "terminal"); // holds "run"
        row("todo_write", "checklist");
        row("list_files", "list.bullet"); // lists before files
        row("code_review", "chevron.left.forwardslash.chevron.right");
        row("image_gen", "photo");
        row("memory_store", "brain");
        row("notes", "brain");
        row("use_skill", "book");
        row("deploy", "hammer.fill");
        row("", "hammer.fill");
        // An invalid variant stands for a message without a tool name. It reaches iconName() as it
        // is and toolIconName() as nullopt, and both have to fall back to the hammer, as they do
        // for an unknown name.
        QTest::newRow("absent") << QVariant() << QStringLiteral("hammer.fill");
    }

    void toolIconName()
    {
        QFETCH(QVariant, name);
        QFETCH(QString, symbol);
        // The same lookup has two entry points, one taking a variant and one an optional string.
        // Each row goes through both, so they cannot drift apart unnoticed.
        QCOMPARE(ToolCallIcon::iconName(name), symbol);
        QCOMPARE(ToolCallIcon::toolIconName(name.isNull() ? std::nullopt : std::optional<QString>(name.toString())),
                 symbol);
    }

    void imageDisplaySize_data()
    {
        QTest::addColumn<QSizeF>("pixels"); // empty: the size is unknown
        QTest::addColumn<QSizeF>("box");
        // The picture is scaled to fit 220 by 280 with its shape kept, so the tighter side
        // decides: here 220 / 1000 = 0.22 gives 220 by 110, and in the next row 280 / 1000 = 0.28
        // gives 28 by 280.
        QTest::newRow("wide") << QSizeF(1000, 500) << QSizeF(220, 110);
        QTest::newRow("tall") << QSizeF(100, 1000) << QSizeF(28, 280);
        QTest::newRow("small, never enlarged") << QSizeF(100, 50) << QSizeF(100, 50);
        QTest::newRow("unknown") << QSizeF() << QSizeF(220, 280);
        QTest::newRow("exactly the box") << QSizeF(220, 280) << QSizeF(220, 280);
        // Fitting the height scales by 280 / 100000 = 0.0028, which would leave a width of 0.0028
        // points. The width is raised to one point so that something remains to be seen.
        QTest::newRow("a thread stays one point wide") << QSizeF(1, 100000) << QSizeF(1, 280);
    }

    void imageDisplaySize()
    {
        QFETCH(QSizeF, pixels);
        QFETCH(QSizeF, box);
        // A default QSizeF counts as empty, which lets the table write "unknown" without an
        // optional column. An unknown size gets the full 220 by 280 box.
        const QSizeF size = MessageBubbleStyle::imageDisplaySize(pixels.isEmpty() ? std::nullopt
                                                                                  : std::optional<QSizeF>(pixels));
        QCOMPARE(size, box);
    }

    void contentSpacing_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("text");
        QTest::addColumn<double>("spacing");
        // The gap is there only when text stands beside an image or a voice note. A part on its
        // own gets none, or its bubble would be 8 points taller than its content.
        QTest::newRow("image and text") << true << false << true << 8.0;
        QTest::newRow("voice and text") << false << true << true << 8.0;
        QTest::newRow("all three") << true << true << true << 8.0;
        QTest::newRow("image alone") << true << false << false << 0.0;
        QTest::newRow("text alone") << false << false << true << 0.0;
        QTest::newRow("nothing") << false << false << false << 0.0;
    }

    void contentSpacing()
    {
        QFETCH(bool, image);
        QFETCH(bool, audio);
        QFETCH(bool, text);
        QFETCH(double, spacing);
        QCOMPARE(MessageBubbleStyle::contentSpacing(image, audio, text), spacing);
    }

    void deliveryIcons_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("doubled");
        QTest::addColumn<QColor>("color");
        const QColor dimmed = QColor::fromRgbF(1, 1, 1, 0.55f);
        QTest::newRow("sending") << "sending"
                                 << "clock" << false << dimmed;
        QTest::newRow("sent") << "sent"
                              << "checkmark" << false << dimmed;
        // Sent and delivered share one symbol. What tells them apart is that the delivered mark is
        // doubled and has its own colour, so all three lookups have to agree on the status.
        QTest::newRow("delivered") << "delivered"
                                   << "checkmark" << true << QColor(0x53, 0xBD, 0xEB);
        QTest::newRow("failed") << "failed"
                                << "exclamationmark.triangle.fill" << false
                                << QColor::fromRgbF(1, 0x3B / 255.f, 0x30 / 255.f, 0.85f);
        // An unknown status must give an empty symbol and full transparency, not the look of one
        // of the real states.
        QTest::newRow("not a state") << "read"
                                     << "" << false << QColor(Qt::transparent);
    }

    void deliveryIcons()
    {
        QFETCH(QString, status);
        QFETCH(QString, symbol);
        QFETCH(bool, doubled);
        QFETCH(QColor, color);
        QCOMPARE(MessageBubbleStyle::statusSymbol(status), symbol);
        QCOMPARE(MessageBubbleStyle::statusDoubled(status), doubled);
        // Compared as 8-bit values because QColor keeps 16 bits per channel: a colour made from
        // floats, such as alpha 0.55, can differ from the same colour made from bytes in the lower
        // bits, and comparing the QColor objects would then fail.
        QCOMPARE(MessageBubbleStyle::statusColor(status).rgba(), color.rgba());
    }

    void fillsAndOutlines()
    {
        QCOMPARE(MessageBubbleStyle::bubbleFill(true, "message"), QColor(0x0F, 0x0F, 0x0F));
        QCOMPARE(MessageBubbleStyle::bubbleFill(false, "message"), QColor(0x1A, 0x1A, 0x1A));
        // A kind the style does not know falls back to the fill of an ordinary message.
        QCOMPARE(MessageBubbleStyle::bubbleFill(false, "no_such_kind"), QColor(0x1A, 0x1A, 0x1A));
        // An unreadable message looks the same on either side.
        for (bool isUser : {true, false}) {
            const QColor fill = MessageBubbleStyle::bubbleFill(isUser, "unavailable");
            // rgb() leaves the alpha out, so colour and opacity are checked apart. The expected
            // alpha is 0.58 * 255 = 147.9, rounded to 148.
            QCOMPARE(fill.rgb(), QColor(0x1A, 0x1A, 0x1A).rgb());
            QCOMPARE(fill.alpha(), qRound(0.58 * 255));
        }
        QCOMPARE(MessageBubbleStyle::outlineColor(true), QColor(0x71, 0x76, 0x7A));
        // The agent's bubble has no visible outline. Only the alpha matters here, so the colour
        // behind it is left free.
        QCOMPARE(MessageBubbleStyle::outlineColor(false).alpha(), 0);
        QCOMPARE(MessageBubbleStyle::textColor(true), QColor(0xF3, 0xF4, 0xF6));
        QCOMPARE(MessageBubbleStyle::textColor(false), QColor(0xE0, 0xE0, 0xE0));
    }

    // What is drawn on a bubble must read on it: text-like marks (played bars, links) at least
    // 4.5:1 against the fill, unplayed bars at least 1.8:1 (as white at 22 % on the user's side).
    void voiceBarsAndLinksStandOutFromTheirBubble()
    {
        // Relative luminance of an sRGB colour: each channel is made linear and then weighted,
        // giving 0 for black and 1 for white. Alpha plays no part, so see-through colours have to
        // be blended with their background first.
        const auto luminance = [](QColor colour) {
            const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
        };
        // Puts a see-through colour on an opaque one. The bars are judged by the colour that
        // reaches the eye: white at 22 % on a dark fill is a dark grey, not white.
        const auto over = [](QColor top, QColor below) {
            const double a = top.alphaF();
            return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                                    float(top.greenF() * a + below.greenF() * (1 - a)),
                                    float(top.blueF() * a + below.blueF() * (1 - a)));
        };
        // The lighter colour is always the one on top, so the order of the arguments does not
        // matter. The result runs from 1 for equal colours to 1.05 / 0.05 = 21 for white on black.
        const auto contrast = [&](QColor a, QColor b) {
            const double x = luminance(a), y = luminance(b);
            return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
        };
        for (bool isUser : {true, false}) {
            const QColor fill = MessageBubbleStyle::bubbleFill(isUser, "message");
            const double played = contrast(over(MessageBubbleStyle::voiceActiveColor(isUser), fill), fill);
            const double unplayed = contrast(over(MessageBubbleStyle::voiceInactiveColor(isUser), fill), fill);
            const double link = contrast(Theme::link(), fill);
            QVERIFY2(played >= 4.5, qPrintable(QStringLiteral("played bars %1:1").arg(played)));
            QVERIFY2(unplayed >= 1.8, qPrintable(QStringLiteral("unplayed bars %1:1").arg(unplayed)));
            QVERIFY2(link >= 4.5, qPrintable(QStringLiteral("links %1:1").arg(link)));
        }
    }

    // The path comes from (0, 0) towards the corner (10, 0) and turns down towards (10, 10). With
    // radius 5 the arc leaves the first line at (5, 0), runs about (5, 5) and meets the second
    // line at (10, 5), which is where the path must end.
    void tangentArcTouchesBothLines()
    {
        QPainterPath path;
        path.moveTo(0, 0);
        BubbleShape::addTangentArc(path, {10, 0}, {10, 10}, 5);
        QCOMPARE(path.currentPosition(), QPointF(10, 5));
        // Half way round the quarter circle about (5, 5).
        const QPointF middle(5 + 5 * M_SQRT1_2, 5 - 5 * M_SQRT1_2);
        // The end point alone would also fit a straight cut across the corner. The arc's middle,
        // about (8.54, 1.46), tells them apart. The path is about 12.9 long, so 201 samples lie
        // some 0.06 apart and one falls well within the tolerance of 0.1.
        bool passes = false;
        for (int step = 0; step <= 200; ++step)
            passes = passes || QLineF(path.pointAtPercent(step / 200.0), middle).length() < 0.1;
        QVERIFY(passes);
        // Points in a line: no arc, the path reaches the corner.
        QPainterPath straight;
        straight.moveTo(0, 0);
        BubbleShape::addTangentArc(straight, {10, 0}, {20, 0}, 5);
        QCOMPARE(straight.currentPosition(), QPointF(10, 0));
    }

    void bubbleOutlineHasOneSmallCorner_data()
    {
        QTest::addColumn<bool>("isUser");
        QTest::newRow("user: small corner bottom right") << true;
        QTest::newRow("agent: small corner bottom left") << false;
    }

    void bubbleOutlineHasOneSmallCorner()
    {
        QFETCH(bool, isUser);
        const QRectF rect(10, 20, 200, 100);
        const QPainterPath path = BubbleShape::outline(rect, isUser);
        // The path starts on the top edge just after the top left corner: 10 + 18 = 28, so the
        // large corners have a radius of 18.
        QCOMPARE(path.elementAt(0).type, QPainterPath::MoveToElement);
        QCOMPARE(QPointF(path.elementAt(0)), QPointF(28, 20));
        QCOMPARE(path.currentPosition(), QPointF(28, 20)); // ends where it began, no close element
        QCOMPARE(path.boundingRect(), rect);
        // 2 pt in from each corner: only inside the 4 pt corner.
        const QPointF topLeft(12, 22), topRight(208, 22), bottomLeft(12, 118), bottomRight(208, 118);
        // A large corner turns about a point 18 in from both sides, and a point 2 in lies 16 *
        // sqrt(2), about 22.6, away from it and so outside. For the corner of radius 4 the
        // distance is 2 * sqrt(2), about 2.8, which is inside.
        QVERIFY(!path.contains(topLeft));
        QVERIFY(!path.contains(topRight));
        QCOMPARE(path.contains(bottomRight), isUser);
        QCOMPARE(path.contains(bottomLeft), !isUser);
        QVERIFY(path.contains(rect.center()));
    }

    // Two large corners of 18 need 36 points, more than this bubble has in either direction, so
    // the full radii cannot be used. The path must still fill the rectangle exactly and keep its
    // corner cut off at (1, 1).
    void aBubbleSmallerThanItsCornersStaysRound()
    {
        // The empty bubble: padding only.
        const QRectF rect(0, 0, 28, 20);
        const QPainterPath path = BubbleShape::outline(rect, true);
        QCOMPARE(path.boundingRect(), rect);
        QVERIFY(path.contains(rect.center()));
        QVERIFY(!path.contains(QPointF(1, 1)));
    }

    // The bubble draws as geometry of its own: no image or texture the size of the bubble, which
    // a long reply would make megabytes large. Drawn, it keeps its look: round corners but the
    // small one on the sender's side, the fill inside and the outline around it.
    void bubbleShapeDrawsWithoutATextureOfItsOwn_data()
    {
        QTest::addColumn<bool>("isUser");
        QTest::newRow("user") << true;
        QTest::newRow("agent") << false;
    }

    void bubbleShapeDrawsWithoutATextureOfItsOwn()
    {
        QFETCH(bool, isUser);
        QQmlEngine engine;
        // The item is one point larger than the bubble on each side, which leaves room for the
        // half of the stroke that falls outside the edge. With an inset of 1, an item of 202 by
        // 102 at (19, 19) gives a bubble of 200 by 100 at (20, 20).
        const QByteArray qml = "import QtQuick\n"
                               "import QtQuick.Window\n"
                               "import Kestrel9.Chat\n"
                               "Window {\n"
                               "    width: 240; height: 140; color: 'black'\n"
                               "    BubbleShape {\n"
                               "        objectName: 'shape'\n"
                               "        x: 19; y: 19; width: 202; height: 102\n"
                               "        outlineInset: 1; strokeWidth: 1.5\n"
                               "        isUser: "
                               + QByteArray(isUser ? "true" : "false")
                               + "\n"
                                 "        fillColor: '#3060c0'; strokeColor: 'white'\n"
                                 "    }\n"
                                 "}\n";
        const auto root = createFromQml(engine, qml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        auto *shape = qobject_cast<BubbleShape *>(findItem(window->contentItem(), QStringLiteral("shape")));
        QVERIFY(shape);
        QVERIFY(!shape->isTextureProvider());

        // Allows 40 per channel, since edge smoothing and the graphics backend may shift values a
        // little. The colours compared here lie further apart than that in at least one channel.
        const auto near = [](QRgb pixel, QColor expected) {
            return std::abs(qRed(pixel) - expected.red()) <= 40 && std::abs(qGreen(pixel) - expected.green()) <= 40
                && std::abs(qBlue(pixel) - expected.blue()) <= 40;
        };
        // The 1.5 point stroke is centred on the bubble's edge and smoothed, so how bright a
        // single row of pixels is depends on the backend. Taking the brightest of a few rows asks
        // only that the outline is there.
        const auto brightest = [](const QImage &image, int x, int fromY, int toY) {
            int best = 0;
            for (int y = fromY; y <= toY; ++y)
                best = std::max(best, qGray(image.pixel(x, y)));
            return best;
        };
        const QColor black(Qt::black);
        // Image pixels are read at window coordinates below, which holds while the device pixel
        // ratio is 1.
        QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        // The bubble spans (20, 20) to (220, 120).
        QVERIFY(near(image.pixel(120, 70), QColor(0x30, 0x60, 0xc0)));
        QVERIFY2(brightest(image, 120, 18, 23) >= 150, "the outline along the top");
        QVERIFY2(brightest(image, 120, 117, 122) >= 150, "the outline along the bottom");
        QVERIFY(near(image.pixel(5, 5), black));
        QVERIFY(near(image.pixel(23, 23), black)); // outside the big round corner
        QVERIFY(near(image.pixel(217, 23), black));
        // 3 pt in from the bottom corners: inside only the small one.
        const QPoint bottomLeft(23, 116), bottomRight(216, 116);
        // The pixel lies about 3.5 from both sides. The large corner's centre is 14.5 * sqrt(2),
        // about 20.5, away and so beyond its radius of 18, while the small corner's radius of 4
        // covers it. The fill therefore shows only on the sender's side.
        QCOMPARE(near(image.pixel(bottomRight), black), !isUser);
        QCOMPARE(near(image.pixel(bottomLeft), black), isUser);

        // A new size and a new fill are drawn.
        shape->setWidth(102);
        // Neither setter is followed by a forced redraw: the item has to ask for one itself. The
        // new frame may take a moment, so the window is grabbed again and again until the new fill
        // shows.
        shape->setFillColor(QColor(0xc0, 0x30, 0x30));
        QTRY_VERIFY(near(window->grabWindow().pixel(70, 70), QColor(0xc0, 0x30, 0x30)));
        image = window->grabWindow();
        // An item width of 102 makes the bubble end at x = 120. This point was inside the old
        // bubble, so it must be background again and nothing of the earlier geometry may remain.
        QVERIFY(near(image.pixel(160, 70), black));
        QVERIFY(!saveArtefact(image, QStringLiteral("bubble-shape-%1.png").arg(isUser ? "user" : "agent")).isEmpty());
    }

    // The triangles draw what a painter draws of the outline, soft edges included.
    void bubbleMeshDrawsWhatAPainterDraws_data()
    {
        QTest::addColumn<bool>("isUser");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("stroke");
        QTest::addColumn<qreal>("strokeWidth");
        // The rows cover what can go wrong in blending: an opaque outline, one that is barely
        // visible, none at all, and a wide see-through one whose inner half lies over a
        // see-through fill.
        QTest::newRow("user, opaque") << true << QColor(0x30, 0x60, 0xc0) << QColor(Qt::white) << 1.5;
        QTest::newRow("agent, faint outline") << false << QColor(0x1c, 0x1c, 0x1c) << QColor(255, 255, 255, 40) << 1.5;
        QTest::newRow("no outline") << true << QColor(0x80, 0x20, 0x20) << QColor(Qt::transparent) << 1.5;
        QTest::newRow("wide, see-through") << false << QColor(40, 200, 40, 128) << QColor(250, 250, 0, 200) << 4.0;
    }

    void bubbleMeshDrawsWhatAPainterDraws()
    {
        QFETCH(bool, isUser);
        QFETCH(QColor, fill);
        QFETCH(QColor, stroke);
        QFETCH(qreal, strokeWidth);
        const QSize size(240, 140);
        const QRectF bubble(20, 20, 200, 100);

        QImage painted(size, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::black);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&painted);
            painter.setRenderHint(QPainter::Antialiasing);
            const QPainterPath path = BubbleShape::outline(bubble, isUser);
            // The fill comes first because the stroke is centred on the path: its inner half has
            // to lie over the fill. With a see-through stroke the other order would give different
            // colours along the edge.
            painter.fillPath(path, fill);
            if (stroke.alpha() > 0) {
                QPen pen(stroke, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                pen.setMiterLimit(10);
                painter.strokePath(path, pen);
            }
        }
        // Both sides start from the same rectangle and side, the painter from the curved path and
        // the mesh from a polygon of it, so a difference comes from the flattening, the triangles
        // or their soft edges.
        const QImage drawn
            = rasterise(BubbleMesh::build(BubbleShape::outlinePolygon(bubble, isUser, 1), {fill, stroke, strokeWidth, 1}),
                        size);

        qint64 total = 0;
        int far = 0;
        int worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = painted.pixel(x, y), b = drawn.pixel(x, y);
                // A pixel counts by its worst channel, so an error in one colour is not thinned
                // out by the two that match.
                const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                 std::abs(qBlue(a) - qBlue(b))});
                total += difference;
                worst = std::max(worst, difference);
                far += difference > 48 ? 1 : 0;
            }
        }
        // Averaged over all 240 * 140 = 33600 pixels. A fill that is wrong by a single step covers
        // nearly 20000 of them and already gives about 0.59, above the limit of 0.5. The count of
        // far pixels catches the opposite case, a few strong errors that the average would hide.
        const qreal mean = qreal(total) / (size.width() * size.height());
        // Saved before the check, so the picture is there to look at when the comparison fails.
        // The row's tag goes into the file name, with its spaces turned into hyphens.
        saveArtefact(drawn, QStringLiteral("bubble-mesh-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY2(mean < 0.5 && far <= 12, qPrintable(QStringLiteral("mean %1, %2 pixels over 48, worst %3")
                                                         .arg(mean)
                                                         .arg(far)
                                                         .arg(worst)));
    }

    // One window holds a row for each kind of message, and the checks below address the rows by
    // index. A row inserted in the middle shifts the numbers in all of them, so new rows belong at
    // the end.
    void bubblesByKind()
    {
        QQmlEngine engine;
        MessageListModel gallery;
        const QByteArray wideImage = encodedImage(QSize(1000, 500), "PNG");
        gallery.insert(0,
                       record(Fields{.text = "Hi! Can you **summarise** the notes in `notes.md`?",
                                     .sender = MessageSender::user,
                                     .status = MessageStatus::delivered}));
        gallery.insert(1,
                       record(Fields{.text = "Sure. The notes say three things:\n*first*, the **build** is green; "
                                             "second, `ctest` passes; third, a [link](https://example.com).",
                                     .sender = MessageSender::agent,
                                     .status = MessageStatus::sent}));
        // These records name no sender and are expected on the user's side below, so the user is
        // the default.
        gallery.insert(2, record(Fields{.text = "sending…", .status = MessageStatus::sending}));
        gallery.insert(3, record(Fields{.text = "sent", .status = MessageStatus::sent}));
        gallery.insert(4, record(Fields{.text = "delivered", .status = MessageStatus::delivered}));
        gallery.insert(5, record(Fields{.text = "failed", .status = MessageStatus::failed}));
        gallery.insert(6, record(Fields{.sender = MessageSender::agent, .kindRaw = "unavailable"}));
        gallery.insert(7,
                       record(Fields{.sender = MessageSender::agent, .kindRaw = "tool_call", .toolName = "read_file"}));
        gallery.insert(8, record(Fields{.sender = MessageSender::agent, .kindRaw = "tool_call"}));
        gallery.insert(9,
                       record(Fields{.text = "A wide picture", .imageData = wideImage, .status = MessageStatus::sent}));
        gallery.insert(10,
                       record(Fields{.imageData = encodedImage(QSize(100, 1000), "PNG", QColor(200, 90, 40)),
                                     .sender = MessageSender::agent}));
        // Neither text, image nor voice: the bubble must shrink to its padding instead of
        // vanishing or failing.
        gallery.insert(11, record(Fields{.status = MessageStatus::sent}));
        const QByteArray voice("voice note bytes");
        const QByteArray levels = "[0.2,0.9,0.5,0.3,1,0.7,0.4,0.8,0.6,0.3,0.5,0.9]";
        gallery.insert(12,
                       record(Fields{.text = "Here is the summary as a voice note.",
                                     .audioData = voice,
                                     .audioDuration = 7.0,
                                     .audioWaveformData = levels,
                                     .sender = MessageSender::agent}));
        gallery.insert(13,
                       record(Fields{.audioData = voice,
                                     .audioDuration = 3.0,
                                     .audioWaveformData = levels,
                                     .status = MessageStatus::delivered}));
        engine.rootContext()->setContextProperty(QStringLiteral("gallery"), &gallery);

        // `root` is declared after the engine and the model and so is destroyed first. The window
        // is gone before the model its bindings read, and the context property does not take
        // ownership of that model.
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        QQuickItem *content = window->contentItem();
        // Gives null both for a missing row and for a row without a bubble. Searching inside the
        // row first matters because every bubble has the same object name.
        const auto bubbleOf = [&](int row) {
            QQuickItem *item = findItem(content, QStringLiteral("row:%1").arg(row));
            return item ? findItem(item, QStringLiteral("bubble")) : nullptr;
        };

        // Sides: the user's at the right edge, the agent's at the left, 10 pt in.
        for (int row : {0, 2, 3, 4, 5, 9}) {
            QQuickItem *bubble = bubbleOf(row);
            QVERIFY(bubble);
            QCOMPARE(sceneRect(bubble).right(), window->width() - 10.0);
        }
        for (int row : {1, 6, 10}) {
            QQuickItem *bubble = bubbleOf(row);
            QVERIFY(bubble);
            QCOMPARE(sceneRect(bubble).left(), 10.0);
        }
        // Tool calls get no bubble.
        QVERIFY(!bubbleOf(7));
        QVERIFY(!bubbleOf(8));
        // The delivery icon only on the user's side.
        for (int row : {0, 2, 3, 4, 5}) {
            auto *icon = findItem(bubbleOf(row), QStringLiteral("statusIcon"));
            QVERIFY(icon && icon->isVisible());
        }
        // The agent's bubbles do not build one at all.
        QVERIFY(!findItem(bubbleOf(1), QStringLiteral("statusIcon")));
        QVERIFY(!findItem(bubbleOf(6), QStringLiteral("statusIcon")));

        // Images: their boxes, padded 14 / 10 by the bubble; the image and the text 8 pt apart.
        QQuickItem *wide = findItem(bubbleOf(9), QStringLiteral("imagePart"));
        QVERIFY(wide);
        QCOMPARE(QSizeF(wide->width(), wide->height()), QSizeF(220, 110));
        QQuickItem *tall = findItem(bubbleOf(10), QStringLiteral("imagePart"));
        QCOMPARE(QSizeF(tall->width(), tall->height()), QSizeF(28, 280));
        // Padding is 14 on the left and right and 10 above and below, so the 28 by 280 picture
        // gives a bubble of 56 by 300.
        QCOMPARE(bubbleOf(10)->size(), QSizeF(28 + 28, 280 + 20));
        // Measured inside the padded content, so the padding does not count: 110 for the picture
        // and 8 for the gap put the text at 118.
        QCOMPARE(findItem(bubbleOf(9), QStringLiteral("body"))->y(), 110.0 + 8);
        // Only text: no image part laid out.
        QVERIFY(!findItem(bubbleOf(0), QStringLiteral("imagePart"))->isVisible());
        // The empty bubble is its padding.
        QCOMPARE(bubbleOf(11)->size(), QSizeF(28, 20));
        // The images arrive from the thumbnail decoder.
        auto *wideImageItem = qobject_cast<BubbleImage *>(wide->childItems().value(0));
        QVERIFY(wideImageItem);
        QTRY_VERIFY(wideImageItem->showsImage());
        // The key joins the upper-case message id with the number of encoded bytes, not the pixel
        // size. Different bytes of the same length under the same id would therefore have the same
        // key.
        QCOMPARE(wideImageItem->imageLoadKey(),
                 gallery.at(9)->id().toString(QUuid::WithoutBraces).toUpper() + "|"
                     + QString::number(wideImage.size()));
        auto *tallImageItem = qobject_cast<BubbleImage *>(tall->childItems().value(0));
        QTRY_VERIFY(tallImageItem && tallImageItem->showsImage());

        // Voice notes: the strip gets the record's bytes; beside text, 8 pt apart.
        for (int row : {12, 13}) {
            QQuickItem *voicePart = findItem(bubbleOf(row), QStringLiteral("voicePart"));
            QVERIFY(voicePart && voicePart->isVisible());
            QObject *strip = voicePart->childItems().value(0);
            QVERIFY(strip);
            // The strip and its playback object are reached by property name, so the test needs
            // none of their C++ types. Renaming either property in QML breaks this only at run
            // time.
            auto *playback = strip->property("playback").value<QObject *>();
            QVERIFY(playback);
            QCOMPARE(playback->property("audioData").toByteArray(), voice);
        }
        QCOMPARE(findItem(bubbleOf(12), QStringLiteral("body"))->y(),
                 findItem(bubbleOf(12), QStringLiteral("voicePart"))->height() + 8);
        QCOMPARE(sceneRect(bubbleOf(13)).right(), window->width() - 10.0);

        // The unreadable message names itself.
        auto *label = findItem(bubbleOf(6), QStringLiteral("unavailableLabel"));
        // The label replaces the text: it is shown while the body stays in place but hidden. For
        // readable messages the label is not created, so those checks ask for its absence and not
        // just for it being invisible.
        QVERIFY(label && label->isVisible());
        QVERIFY(!findItem(bubbleOf(6), QStringLiteral("body"))->isVisible());
        // A readable message builds no such label.
        for (int row : {0, 1, 9, 12})
            QVERIFY(!findItem(bubbleOf(row), QStringLiteral("unavailableLabel")));

        QTest::qWait(50); // one more frame for the decoded images
        QVERIFY(!saveArtefact(window->grabWindow(), QStringLiteral("message-bubbles.png")).isEmpty());
    }

    // What an agent names its tools (and an unreadable message's own text) is shown as those
    // characters: markup in it draws no image, makes no link and takes no more than the one line.
    void hostileNamesShowAsTheirCharacters_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // IMAGE stands for a local picture's address
        QTest::newRow("tool: image") << "tool_call" << R"(<img src="IMAGE" width="300" height="300">)";
        QTest::newRow("tool: link") << "tool_call" << R"(<a href="https://e.com/x">open me</a>)";
        QTest::newRow("tool: heading and break") << "tool_call" << R"(<h1>HUGE</h1><br>second line)";
        QTest::newRow("unreadable: image") << "unavailable" << R"(<img src="IMAGE" width="300" height="300">)";
        QTest::newRow("unreadable: link") << "unavailable" << R"(<a href="https://e.com/x">open me</a>)";
    }

    void hostileNamesShowAsTheirCharacters()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString picture = folder.filePath(QStringLiteral("green.png"));
        {
            // The file has its own scope so that it is closed, and its bytes written out, before
            // anything could load it. The picture must be real and loadable: with a broken
            // address, no green would show even if the markup were obeyed.
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(encodedImage(QSize(300, 300), "PNG", QColor(0, 255, 0)));
        }
        name.replace(QLatin1String("IMAGE"), QUrl::fromLocalFile(picture).toString());

        QQmlEngine engine;
        MessageListModel gallery;
        const bool tool = kind == QLatin1String("tool_call");
        const QString plainName = QStringLiteral("read_file");
        // Row 0 has the same kind with a harmless name and serves as the yardstick for row 1. A
        // tool call carries the name in toolName, an unreadable message in its text, and the other
        // field stays empty.
        gallery.insert(0, record(Fields{.text = tool ? QString() : plainName, .sender = MessageSender::agent,
                                        .kindRaw = kind, .toolName = tool ? std::optional(plainName) : std::nullopt}));
        gallery.insert(1, record(Fields{.text = tool ? QString() : name, .sender = MessageSender::agent,
                                        .kindRaw = kind, .toolName = tool ? std::optional(name) : std::nullopt}));
        engine.rootContext()->setContextProperty(QStringLiteral("gallery"), &gallery);
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        const QString textName = tool ? QStringLiteral("toolName") : QStringLiteral("unavailableText");
        auto *plain = findItem(findItem(window->contentItem(), QStringLiteral("row:0")), textName);
        auto *hostile = findItem(findItem(window->contentItem(), QStringLiteral("row:1")), textName);
        QVERIFY(plain && hostile);

        QCOMPARE(hostile->property("text").toString(), name);
        // A tool call is one line, as tall as a plain name's; an unreadable message's text may wrap.
        if (tool) {
            // Obeyed markup would show here: a heading makes the line taller and a break adds a
            // second one. Comparing whole rows as well catches growth outside the text item
            // itself.
            QCOMPARE(hostile->property("lineCount").toInt(), 1);
            QCOMPARE(hostile->height(), plain->height());
            QCOMPARE(findItem(window->contentItem(), QStringLiteral("row:1"))->height(),
                     findItem(window->contentItem(), QStringLiteral("row:0"))->height());
        }
        // No link anywhere on it.
        for (qreal x = 0; x < hostile->width(); x += 2) {
            QString link;
            // linkAt() is called by name because the text item is held as a plain QQuickItem.
            // Probing every 2 points along the middle of the item finds a link wherever it sits on
            // that line.
            QVERIFY(QMetaObject::invokeMethod(hostile, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                              Q_ARG(qreal, hostile->height() / 2)));
            QCOMPARE(link, QString());
        }
        // No picture drawn.
        const QImage shot = window->grabWindow();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                QVERIFY2(QColor(shot.pixel(x, y)) != QColor(0, 255, 0), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    // For a person to look at: a hostile tool name, links on both sides and both voice strips.
    void aChatWithAHostileToolNameLinksAndVoiceNotes()
    {
        QQmlEngine engine;
        MessageListModel gallery;
        const QByteArray levels = "[0.2,0.9,0.5,0.3,1,0.7,0.4,0.8,0.6,0.3,0.5,0.9,0.4,0.7,0.2,0.6]";
        gallery.insert(0, record(Fields{.text = "Read the [release notes](https://example.com/notes) first, "
                                                "then <https://example.com/run/42>.",
                                        .sender = MessageSender::user,
                                        .status = MessageStatus::delivered}));
        gallery.insert(1, record(Fields{.sender = MessageSender::agent, .kindRaw = "tool_call",
                                        .toolName = QStringLiteral("<img src=\"file:///etc/x.png\"><a href=\"https://e.com\">"
                                                                   "<h1>HUGE</h1></a>")}));
        gallery.insert(2, record(Fields{.sender = MessageSender::agent, .kindRaw = "tool_call",
                                        .toolName = QStringLiteral("read_file")}));
        gallery.insert(3, record(Fields{.text = "Both are linked: see **[the run](https://example.com/run/42)** and "
                                                "[the notes](https://example.com/notes); `ctest` passed.",
                                        .sender = MessageSender::agent,
                                        .status = MessageStatus::sent}));
        gallery.insert(4, record(Fields{.audioData = "agent voice", .audioDuration = 7.0, .audioWaveformData = levels,
                                        .sender = MessageSender::agent}));
        gallery.insert(5, record(Fields{.audioData = "user voice", .audioDuration = 3.0, .audioWaveformData = levels,
                                        .status = MessageStatus::delivered}));
        engine.rootContext()->setContextProperty(QStringLiteral("gallery"), &gallery);
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        QTest::qWait(100);
        QVERIFY(!saveArtefact(window->grabWindow(), QStringLiteral("chat-hostile-tool-links-voice.png")).isEmpty());
    }

    void copyPutsTheMarkdownSourceOnTheClipboard()
    {
        QQmlEngine engine;
        MessageListModel gallery;
        const QString markdown = QStringLiteral("Use **bold** and `code`, see [docs](https://e.com)");
        gallery.insert(0, record(Fields{.text = markdown, .sender = MessageSender::agent}));
        engine.rootContext()->setContextProperty(QStringLiteral("gallery"), &gallery);
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        // A known text goes in first. Otherwise a clipboard that already held this markdown, say
        // from an earlier run, would let the test pass without anything being copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        QQuickItem *body = findItem(window->contentItem(), QStringLiteral("body"));
        QVERIFY(body);
        const QPointF centre = body->mapToScene(QPointF(body->width() / 2, body->height() / 2));
        // The click goes through the window at scene coordinates, so it also checks that the body
        // receives a right click.
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre.toPoint());
        // Looked up with findObject() because a menu is not an item in the visual tree and hangs
        // off the body as a plain child.
        QObject *menu = findObject(body, QStringLiteral("copyMenu"));
        QVERIFY(menu);
        // The menu counts as opened only once its opening has finished, so this waits rather than
        // checking at once.
        QTRY_VERIFY(menu->property("opened").toBool());
        QObject *item = findObject(menu, QStringLiteral("copyItem"));
        QVERIFY(item);
        QCOMPARE(item->property("text").toString(), QStringLiteral("Copy"));
        // Emits the item's signal directly, which runs the copy handler without depending on where
        // the menu was placed. The clipboard must then hold the source with its asterisks and
        // backquotes, not the text as displayed.
        QVERIFY(QMetaObject::invokeMethod(item, "triggered"));
        QCOMPARE(QGuiApplication::clipboard()->text(), markdown);
    }

    void unreadableMessagesOfferNoCopy()
    {
        QQmlEngine engine;
        MessageListModel gallery;
        gallery.insert(0, record(Fields{.text = "", .sender = MessageSender::agent, .kindRaw = "unavailable"}));
        engine.rootContext()->setContextProperty(QStringLiteral("gallery"), &gallery);
        const auto root = createFromQml(engine, galleryQml);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        // The copy menu belongs to the body, and a hidden item receives no clicks, so hiding the
        // body is what takes copying away.
        QQuickItem *body = findItem(window->contentItem(), QStringLiteral("body"));
        QVERIFY(body && !body->isVisible());
    }

    // Follows one image item through bad bytes, the same bytes again, good bytes and none. It is
    // used without a window or engine, so loading must not depend on being shown.
    void aFailedDecodeKeepsThePlaceholderAndIsNotRetried()
    {
        BubbleImage image;
        QSignalSpy loaded(&image, &BubbleImage::imageLoaded);
        image.setMessageKey(QStringLiteral("K"));
        image.setMessageId(QStringLiteral("ID"));
        image.setImageData(QByteArray("not an image"));
        QCOMPARE(image.displaySize(), QSizeF(220, 280));
        // The key is built from the message id and the 12 bytes of "not an image"; the message key
        // "K" does not appear in it.
        QCOMPARE(image.imageLoadKey(), QStringLiteral("ID|12"));
        // The signal reports the end of a load, not its success: it comes for the failed decode
        // too, and showsImage() tells the outcome.
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!image.showsImage());
        // The same bytes again start nothing; new bytes load again.
        image.setImageData(QByteArray("not an image"));
        // That something does not happen can only be checked by waiting. The short pause gives a
        // wrongly started second load time to report before the count is read.
        QTest::qWait(20);
        QCOMPARE(loaded.count(), 1);
        image.setImageData(encodedImage(QSize(10, 20), "PNG"));
        QTRY_VERIFY(image.showsImage());
        // Known pixel sizes replace the 220 by 280 placeholder, and 10 by 20 fits the box, so it
        // is not enlarged.
        QCOMPARE(image.displaySize(), QSizeF(10, 20));
        // No bytes: nothing shown, no key.
        image.setImageData(QByteArray());
        // Checked without waiting: clearing the bytes has to drop the picture at once, or an old
        // image could linger in a message that has none.
        QVERIFY(!image.showsImage());
        QVERIFY(image.imageLoadKey().isEmpty());
    }
};

// Supplies main() and the application object that windows and the clipboard need. The .moc include
// after it is required because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestMessageBubble)
#include "tst_messagebubble.moc"
