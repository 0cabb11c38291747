/*
 * Checks which desktop entry is picked for a link. Each data row holds a small tree of files,
 * keyed by path below a temporary folder, with a URL and the expected desktop id. Before a row
 * runs, init() makes an empty folder and points the XDG variables into it; the test then writes
 * the row's files and only after that creates a DesktopWorkspace and asks it. An empty expected id
 * stands for no handler.
 */
#include "platform/DesktopWorkspace.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using Files = QMap<QString, QString>;
// Needed for the map to be a test data column. The alias also hides the comma of QMap<QString,
// QString>, which the preprocessor would take as a second macro argument.
Q_DECLARE_METATYPE(Files)

namespace {

// Builds a minimal entry around a MimeType value. `extra` lands after that line but still in the
// [Desktop Entry] group, so it can add keys such as Hidden=true.
QString entry(const QString &mimeTypes, const QString &extra = {})
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=App\nExec=app %u\nMimeType=") + mimeTypes
        + QStringLiteral("\n") + extra;
}

} // namespace

// Which installed application takes a link, by the desktop's MIME-application rules, in folders
// of the test's own: config home "c", config dirs "cd", data home "d", data dirs "dd".
class TestDesktopWorkspace : public QObject
{
    Q_OBJECT

    TestHome home;
    // Replaced in init(), which deletes the previous row's folder, so no row sees another's files.
    std::unique_ptr<QTemporaryDir> root;

private slots:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", (root->path() + QStringLiteral("/c")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root->path() + QStringLiteral("/cd")).toUtf8());
        qputenv("XDG_DATA_HOME", (root->path() + QStringLiteral("/d")).toUtf8());
        qputenv("XDG_DATA_DIRS", (root->path() + QStringLiteral("/dd")).toUtf8());
        // Two desktop names, split by a colon; the row with test-mimeapps.list relies on the first
        // one, put in lower case.
        qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    }

    void handlerForScheme_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        const QString whatsapp = QStringLiteral("x-scheme-handler/whatsapp");
        QTest::newRow("nothing installed") << Files() << "whatsapp://send?phone=1" << QString();
        QTest::newRow("an entry that declares the scheme")
            << Files{{"d/applications/wa.desktop", entry(whatsapp + ";")}} << "whatsapp://send?phone=1"
            << "wa.desktop";
        QTest::newRow("another scheme only")
            << Files{{"d/applications/tg.desktop", entry("x-scheme-handler/tg;")}} << "whatsapp://send" << QString();
        // QUrl turns a scheme to lower case while parsing, so WhatsApp is looked up as whatsapp.
        QTest::newRow("the scheme is matched in lower case")
            << Files{{"dd/applications/wa.desktop", entry(whatsapp + ";")}} << "WhatsApp://send" << "wa.desktop";
        QTest::newRow("a hidden entry does not count")
            << Files{{"d/applications/wa.desktop", entry(whatsapp + ";", "Hidden=true\n")}} << "whatsapp://send"
            << QString();
        // Both entries declare the scheme, so b.desktop shows that the default list decides and
        // not the order of names.
        QTest::newRow("the default wins over a declaring entry")
            << Files{{"d/applications/a.desktop", entry(whatsapp)},
                     {"d/applications/b.desktop", entry(whatsapp)},
                     {"c/mimeapps.list", "[Default Applications]\n" + whatsapp + "=b.desktop;\n"}}
            << "whatsapp://send" << "b.desktop";
        // The value is a list in order of preference: gone.desktop has no file, so the next id is
        // taken.
        QTest::newRow("a default that is not installed is skipped")
            << Files{{"d/applications/a.desktop", entry(whatsapp)},
                     {"c/mimeapps.list", "[Default Applications]\n" + whatsapp + "=gone.desktop;a.desktop\n"}}
            << "whatsapp://send" << "a.desktop";
        QTest::newRow("the desktop's own list comes first")
            << Files{{"d/applications/a.desktop", entry(whatsapp)},
                     {"d/applications/b.desktop", entry(whatsapp)},
                     {"c/mimeapps.list", "[Default Applications]\n" + whatsapp + "=a.desktop\n"},
                     {"c/test-mimeapps.list", "[Default Applications]\n" + whatsapp + "=b.desktop\n"}}
            << "whatsapp://send" << "b.desktop";
        QTest::newRow("a removed association hides a declaring entry")
            << Files{{"dd/applications/a.desktop", entry(whatsapp)},
                     {"cd/mimeapps.list", "[Removed Associations]\n" + whatsapp + "=a.desktop;\n"}}
            << "whatsapp://send" << QString();
        QTest::newRow("an added association without a declared type")
            << Files{{"d/applications/a.desktop", entry("text/plain;")},
                     {"d/applications/mimeapps.list", "[Added Associations]\n" + whatsapp + "=a.desktop;\n"}}
            << "whatsapp://send" << "a.desktop";
        // The folder becomes part of the id, with a dash for the slash: vendor/wa.desktop is
        // vendor-wa.desktop.
        QTest::newRow("an id naming a sub-folder")
            << Files{{"dd/applications/vendor/wa.desktop", entry(whatsapp)},
                     {"c/mimeapps.list", "[Default Applications]\n" + whatsapp + "=vendor-wa.desktop\n"}}
            << "whatsapp://send" << "vendor-wa.desktop";
        // The entry in data home lacks the scheme and still hides the one that has it, so nothing
        // is found.
        QTest::newRow("a data home entry shadows a data dir entry of the same id")
            << Files{{"d/applications/wa.desktop", entry("text/plain")},
                     {"dd/applications/wa.desktop", entry(whatsapp)}}
            << "whatsapp://send" << QString();
        // "send" parses as a relative URL whose scheme is empty.
        QTest::newRow("no scheme") << Files{{"d/applications/wa.desktop", entry(whatsapp)}} << "send" << QString();
    }

    void handlerForScheme()
    {
        QFETCH(Files, files);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = root->path() + QLatin1Char('/') + it.key();
            // Opening a QFile creates no folders, so those in the key are made first.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value().toUtf8());
        }
        // Created after the files are written, so the answer holds whether they are read on
        // construction or on the call.
        const std::optional<QString> found = DesktopWorkspace().applicationForUrl(QUrl(url));
        QCOMPARE(found.value_or(QString()), expected);
    }
};

QTEST_GUILESS_MAIN(TestDesktopWorkspace)
#include "tst_desktopworkspace.moc"
