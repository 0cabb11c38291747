/*
 * Checks the theme's colours and fonts both as C++ getters and as a QML view sees them. A small
 * QML object is created once, binds to several tokens and hands over the theme singleton, whose
 * properties the tests then read by name. Data tables hold the expected values, and the lists of
 * declared properties pin down which tokens exist and in what order.
 */
#include "theme/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// Links in the statically built QML module; without it the import of Kestrel9.Theme in the test's
// view could not be resolved.
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

QStringList propertyNamesOfType(const QMetaObject &meta, QMetaType::Type type)
{
    QStringList names;
    // Starting at the offset leaves out inherited properties such as objectName. The meta-object
    // keeps declaration order, so the result does as well.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        if (meta.property(i).metaType().id() == type)
            names.append(QString::fromLatin1(meta.property(i).name()));
    }
    return names;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

    QQmlEngine engine;
    // Declared after the engine so that it is destroyed before it, as members go in reverse order.
    std::unique_ptr<QObject> view; // reads the tokens the way the views do
    // Borrowed from the view's property, never deleted here. If initTestCase fails, Qt Test skips
    // the tests, so they use it without a null check.
    QObject *theme = nullptr;

private slots:
    void initTestCase()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "import Kestrel9.Theme\n"
                          "QtObject {\n"
                          "    property QtObject theme: Theme\n"
                          "    property color windowColor: Theme.background\n"
                          "    property color errorFill: Theme.errorBackground\n"
                          "    property font title: Theme.titleFont\n"
                          "}\n",
                          QUrl("qrc:/tst_theme/View.qml"));
        // Gives null when the inline QML has an error or an import fails; the next check then
        // prints the component's own message.
        view.reset(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        theme = view->property("theme").value<QObject *>();
        QVERIFY(theme);
    }

    void tokensInDeclarationOrder()
    {
        // The whole list is compared, so a token that is added, removed, renamed or moved fails
        // here until the list is updated.
        QCOMPARE(propertyNamesOfType(*theme->metaObject(), QMetaType::QColor),
                 (QStringList{"background", "surface", "surfaceRaised", "border", "textPrimary", "textSecondary",
                              "textMuted", "agentBubble", "agentVoiceForeground", "link", "accent", "warning", "danger",
                              "error", "errorBackground"}));
        QCOMPARE(propertyNamesOfType(*theme->metaObject(), QMetaType::QFont),
                 (QStringList{"sidebarTitleFont", "titleFont", "subtitleFont", "labelFont", "inputFont", "buttonFont",
                              "bodyFont", "captionFont", "headingFont", "sheetTitleFont", "sectionHeaderFont"}));
    }

    // errorBackground has no row: it is translucent, while colours() expects full opacity, so it
    // has a test of its own.
    void colours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hex");
        QTest::newRow("background") << "background" << "#0F0F0F";
        QTest::newRow("surface") << "surface" << "#141414";
        QTest::newRow("surfaceRaised") << "surfaceRaised" << "#1E1E1E";
        QTest::newRow("border") << "border" << "#2A2A2A";
        QTest::newRow("textPrimary") << "textPrimary" << "#FFFFFF";
        QTest::newRow("textSecondary") << "textSecondary" << "#9CA3AF";
        QTest::newRow("textMuted") << "textMuted" << "#666666";
        QTest::newRow("agentBubble") << "agentBubble" << "#1A1A1A";
        QTest::newRow("agentVoiceForeground") << "agentVoiceForeground" << "#E0E0E0";
        QTest::newRow("link") << "link" << "#53BDEB";
        QTest::newRow("accent") << "accent" << "#EC4899";
        QTest::newRow("warning") << "warning" << "#F59E0B";
        QTest::newRow("danger") << "danger" << "#EF4444";
        QTest::newRow("error") << "error" << "#FF4A4A";
    }

    void colours()
    {
        QFETCH(QString, name);
        QFETCH(QString, hex);
        const QColor colour = theme->property(qPrintable(name)).value<QColor>();
        // The name alone would hide a colour stored as HSV or HSL, since it is converted to RGB
        // for printing.
        QCOMPARE(colour.spec(), QColor::Rgb);
        // The alpha is put in front of the expected digits: "#0F0F0F" becomes "#FF0F0F0F". Qt
        // prints hex in lower case, hence the upper-casing.
        QCOMPARE(colour.name(QColor::HexArgb).toUpper(), "#FF" + hex.mid(1));
    }

    void textPrimaryIsStandardWhite()
    {
        QCOMPARE(Theme::textPrimary(), QColor(Qt::white));
    }

    void errorBackgroundIsErrorAtOneTenth()
    {
        const QColor error = Theme::error();
        const QColor background = theme->property("errorBackground").value<QColor>();
        QCOMPARE(error.alpha(), 255);
        // rgb() leaves the alpha out, so this compares the red, green and blue channels only.
        QCOMPARE(background.rgb(), error.rgb());
        // QColor keeps 16 bits for each channel, so 0.1 comes back slightly rounded. The tolerance
        // allows for that, but not for an alpha rounded to 8 bits: 26/255 is about 0.102, off by
        // nearly 0.002.
        QVERIFY2(qAbs(background.alphaF() - 0.1f) < 0.001f, qPrintable(QString::number(background.alphaF())));
        QCOMPARE(view->property("errorFill").value<QColor>(), background);
    }

    // The design's point is one device-independent pixel, as it is for every length of the views,
    // so the size is a pixel size; and monospacing is measured, not read from the font's own claim
    // (Noto Sans Mono, a common fixed font, does not call itself fixed-pitch).
    void fonts_data()
    {
        // Weights are passed as plain integers, and fonts() casts the font's weight in the same
        // way before comparing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("sidebarTitleFont") << "sidebarTitleFont" << 20 << int(QFont::Bold);
        QTest::newRow("titleFont") << "titleFont" << 20 << int(QFont::Bold);
        QTest::newRow("subtitleFont") << "subtitleFont" << 11 << int(QFont::Normal);
        QTest::newRow("labelFont") << "labelFont" << 11 << int(QFont::Medium);
        QTest::newRow("inputFont") << "inputFont" << 12 << int(QFont::Normal);
        QTest::newRow("buttonFont") << "buttonFont" << 12 << int(QFont::Medium);
        QTest::newRow("bodyFont") << "bodyFont" << 12 << int(QFont::Normal);
        QTest::newRow("captionFont") << "captionFont" << 10 << int(QFont::Normal);
        QTest::newRow("headingFont") << "headingFont" << 14 << int(QFont::Bold);
        QTest::newRow("sheetTitleFont") << "sheetTitleFont" << 16 << int(QFont::Bold);
        QTest::newRow("sectionHeaderFont") << "sectionHeaderFont" << 11 << int(QFont::Medium);
    }

    void fonts()
    {
        QFETCH(QString, name);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        const QFont font = theme->property(qPrintable(name)).value<QFont>();
        // A font whose size was set in points answers -1 here, so this also proves that the size
        // was given in pixels.
        QCOMPARE(font.pixelSize(), pixelSize);
        // What the font resolves to is that many pixels too, whatever the screen's dots per inch.
        QCOMPARE(QFontInfo(font).pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
        // The family is asked of the system at run time, as the fixed font differs from one
        // machine to another.
        QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        const QFontMetricsF metrics(font);
        const qreal narrow = metrics.horizontalAdvance(QStringLiteral("iiii"));
        const qreal wide = metrics.horizontalAdvance(QStringLiteral("MMMM"));
        // "i" and "M" are normally among the narrowest and widest letters, so equal widths for
        // four of each show a fixed pitch. The check for a positive width is needed because two
        // zero widths would also compare as equal.
        QVERIFY2(narrow > 0 && qFuzzyCompare(narrow, wide),
                 qPrintable(QStringLiteral("%1: iiii %2, MMMM %3").arg(QFontInfo(font).family()).arg(narrow).arg(wide)));
    }

    // The values bound in QML must equal those the static C++ getters return, so both ways of
    // reading a token agree.
    void viewsReadTheSameTokens()
    {
        QCOMPARE(view->property("windowColor").value<QColor>(), Theme::background());
        QCOMPARE(view->property("title").value<QFont>(), Theme::titleFont());
    }
};

// Resolving and measuring fonts needs a GUI application, so the variant without one would not do.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
