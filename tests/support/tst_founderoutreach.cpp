#include "platform/DesktopWorkspace.h"
#include "support/FounderChatHandOff.h"
#include "support/FounderOutreach.h"

#include "LogCapture.h"
#include "RecordingWorkspace.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(FounderChatChannel)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString number = QStringLiteral("15550001234");
const QString handle = QStringLiteral("kestrel_team");
// The default greeting as a query value: spaces as %20, the em dash as its UTF-8 bytes, "!" and "'" kept.
const QString encodedGreeting =
    QStringLiteral("Hi!%20I'm%20reaching%20out%20from%20the%20kestrel9%20app%20%E2%80%94%20could%20use%20a%20hand.");

} // namespace

// The hand-off to a chat with the team over a desktop whose link handlers each row chooses.
class TestFounderOutreach : public QObject
{
    Q_OBJECT

    TestHome home;
    RecordingWorkspace workspace;
    QStringList messengerSources;
    std::unique_ptr<FounderOutreach> outreach;

private slots:
    void init()
    {
        workspace.handledSchemes.clear();
        workspace.asked.clear();
        workspace.opened.clear();
        messengerSources.clear();
        outreach = std::make_unique<FounderOutreach>(
            FounderOutreach::Contacts{number, handle},
            [this](const QString &source) { messengerSources.append(source); }, &workspace);
    }

    void theGreetingIsSixtyFourBytes()
    {
        QCOMPARE(FounderOutreach::defaultGreeting.toUtf8().size(), 64);
    }

    void handOffTable_data()
    {
        QTest::addColumn<QStringList>("handlers");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<bool>("disableWhatsApp");
        QTest::addColumn<bool>("disableTelegram");
        QTest::addColumn<FounderChatChannel>("channel");
        // The one link opened, or empty when the support messenger opens.
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("logLine");

        const QString whatsAppGreeting = QStringLiteral("whatsapp://send?phone=") + number + QStringLiteral("&text=")
            + encodedGreeting;
        QTest::newRow("no handlers") << QStringList() << std::optional<QString>() << false << false
                                     << FounderChatChannel::Intercom << QString()
                                     << QStringLiteral("🤝 [founder] no messenger → Intercom fallback source=settings");
        QTest::newRow("WhatsApp handler, default greeting")
            << QStringList{QStringLiteral("whatsapp")} << std::optional<QString>() << false << false
            << FounderChatChannel::WhatsApp << whatsAppGreeting
            << QStringLiteral("🤝 [founder] WhatsApp installed → opening source=settings");
        QTest::newRow("empty message is the greeting")
            << QStringList{QStringLiteral("whatsapp"), QStringLiteral("tg")} << std::optional<QString>(QString()) << false
            << false << FounderChatChannel::WhatsApp << whatsAppGreeting
            << QStringLiteral("🤝 [founder] WhatsApp installed → opening source=settings");
        QTest::newRow("@ goes to WhatsApp unchanged")
            << QStringList{QStringLiteral("whatsapp")} << std::optional<QString>(QStringLiteral("@x")) << false << false
            << FounderChatChannel::WhatsApp << QStringLiteral("whatsapp://send?phone=") + number + QStringLiteral("&text=@x")
            << QStringLiteral("🤝 [founder] WhatsApp installed → opening source=settings");
        QTest::newRow("@ goes to Telegram after a space")
            << QStringList{QStringLiteral("tg")} << std::optional<QString>(QStringLiteral("@x")) << false << false
            << FounderChatChannel::Telegram << QStringLiteral("tg://resolve?domain=") + handle + QStringLiteral("&text=%20@x")
            << QStringLiteral("🤝 [founder] Telegram installed → opening source=settings");
        QTest::newRow("spaces only are a message")
            << QStringList{QStringLiteral("tg")} << std::optional<QString>(QStringLiteral("  ")) << false << false
            << FounderChatChannel::Telegram << QStringLiteral("tg://resolve?domain=") + handle + QStringLiteral("&text=%20%20")
            << QStringLiteral("🤝 [founder] Telegram installed → opening source=settings");
        QTest::newRow("query delimiters stay inside the value")
            << QStringList{QStringLiteral("whatsapp")} << std::optional<QString>(QStringLiteral("a&b=c+d#e"))
            << false << false << FounderChatChannel::WhatsApp
            << QStringLiteral("whatsapp://send?phone=") + number + QStringLiteral("&text=a%26b%3Dc%2Bd%23e")
            << QStringLiteral("🤝 [founder] WhatsApp installed → opening source=settings");
        QTest::newRow("WhatsApp switched off")
            << QStringList{QStringLiteral("whatsapp"), QStringLiteral("tg")} << std::optional<QString>() << true << false
            << FounderChatChannel::Telegram
            << QStringLiteral("tg://resolve?domain=") + handle + QStringLiteral("&text=") + encodedGreeting
            << QStringLiteral("🤝 [founder] Telegram installed → opening source=settings");
        QTest::newRow("both switched off") << QStringList{QStringLiteral("whatsapp"), QStringLiteral("tg")}
                                           << std::optional<QString>() << true << true << FounderChatChannel::Intercom
                                           << QString()
                                           << QStringLiteral("🤝 [founder] no messenger → Intercom fallback source=settings");
        QTest::newRow("switched off and no handlers")
            << QStringList() << std::optional<QString>() << false << true << FounderChatChannel::Intercom << QString()
            << QStringLiteral("🤝 [founder] no messenger → Intercom fallback source=settings");
    }

    void handOffTable()
    {
        QFETCH(QStringList, handlers);
        QFETCH(std::optional<QString>, message);
        QFETCH(bool, disableWhatsApp);
        QFETCH(bool, disableTelegram);
        QFETCH(FounderChatChannel, channel);
        QFETCH(QString, opened);
        QFETCH(QString, logLine);

        workspace.handledSchemes = QSet<QString>(handlers.begin(), handlers.end());
        LogCapture log;
        QCOMPARE(outreach->openFounderChat(message, disableWhatsApp, disableTelegram, QStringLiteral("settings")), channel);
        QCOMPARE(log.startingWith(QStringLiteral("🤝")), QStringList{logLine});
        if (opened.isEmpty()) {
            QVERIFY(workspace.opened.isEmpty());
            QCOMPARE(messengerSources, QStringList{QStringLiteral("founder_chat_prompt_settings")});
        } else {
            QCOMPARE(workspace.opened.size(), 1);
            QCOMPARE(QString::fromUtf8(workspace.opened.first().toEncoded()), opened);
            QVERIFY(messengerSources.isEmpty());
        }
    }

    void bothSwitchesOffAskTheDesktopNothing()
    {
        outreach->openFounderChat(std::nullopt, true, true, QStringLiteral("onboarding_team"));
        QVERIFY(workspace.asked.isEmpty());
        QCOMPARE(messengerSources, QStringList{QStringLiteral("founder_chat_prompt_onboarding_team")});
    }

    // On a desktop without xdg-open an installed messenger still cannot open: each refused opening
    // is logged as failed, and the hand-off falls back to the support messenger.
    void aLinkTheDesktopCannotOpenFallsBackToTheMessenger()
    {
        QTemporaryDir root;
        const QString applications = root.path() + QStringLiteral("/data/applications");
        QVERIFY(QDir().mkpath(applications) && QDir().mkpath(root.path() + QStringLiteral("/bin")));
        for (const auto &[file, scheme] : {std::pair{"wa.desktop", "whatsapp"}, std::pair{"tg.desktop", "tg"}}) {
            QFile entry(applications + QLatin1Char('/') + QLatin1String(file));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=Messenger\nExec=messenger %u\nMimeType=x-scheme-handler/"
                        + QByteArray(scheme) + ";\n");
        }
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_DATA_DIRS", (root.path() + QStringLiteral("/none")).toUtf8());
        // Nothing to open links with: no xdg-open, no browser.
        qputenv("PATH", (root.path() + QStringLiteral("/bin")).toUtf8());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        DesktopWorkspace desktop;
        QCOMPARE(desktop.applicationForUrl(FounderOutreach::whatsAppLink(number, QStringLiteral("hi"))),
                 std::optional(QStringLiteral("wa.desktop")));
        FounderOutreach handOff(FounderOutreach::Contacts{number, handle},
                                [this](const QString &source) { messengerSources.append(source); }, &desktop);
        LogCapture log;

        QCOMPARE(handOff.openFounderChat(std::nullopt, false, false, QStringLiteral("settings")), FounderChatChannel::Intercom);

        QCOMPARE(messengerSources, QStringList{QStringLiteral("founder_chat_prompt_settings")});
        QCOMPARE(log.startingWith(QStringLiteral("🤝")),
                 (QStringList{"🤝 [founder] WhatsApp installed → opening source=settings",
                              "🤝 [founder] WhatsApp open failed source=settings",
                              "🤝 [founder] Telegram installed → opening source=settings",
                              "🤝 [founder] Telegram open failed source=settings",
                              "🤝 [founder] no messenger → Intercom fallback source=settings"}));
        const QStringList failures = log.startingWith(QStringLiteral("🎯 opening a "));
        QCOMPARE(failures.size(), 2);
        QVERIFY(failures[0].startsWith(QStringLiteral("🎯 opening a whatsapp: link failed")));
        QVERIFY(failures[1].startsWith(QStringLiteral("🎯 opening a tg: link failed")));
    }

    void theProcessHandOffFollowsTheInstalledWorkspace()
    {
        // The process's own hand-off asks the workspace installed at the time of the call.
        auto installed = std::make_shared<RecordingWorkspace>();
        installed->handledSchemes = {QStringLiteral("whatsapp")};
        Workspace::install(installed);
        FounderChatHandOff::install(nullptr);
        QCOMPARE(FounderChatHandOff::current().openFounderChat(std::nullopt, false, false, QStringLiteral("s")),
                 FounderChatChannel::WhatsApp);
        QCOMPARE(installed->opened.size(), 1);
        QCOMPARE(installed->opened.first().scheme(), QStringLiteral("whatsapp"));
        Workspace::install(nullptr);
    }
};

QTEST_MAIN(TestFounderOutreach)
#include "tst_founderoutreach.moc"
