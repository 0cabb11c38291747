/*
 * Checks how an acceptance of the legal terms is stored, when a newer version calls for asking
 * again, which analytics event an acceptance sends, and how the consent text is turned into links.
 * QtTest runs init() before and cleanup() after each test or data row, so every one works on its
 * own defaults file, telemetry and LegalConsent. The table-driven record tests seed the defaults
 * directly, call the consent object, then compare its getters with the raw keys.
 */
#include "onboarding/LegalConsent.h"

#include "AppConfigOverride.h"
#include "ConsentRig.h"
#include "TestHome.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands for a key that is left unwritten. It has to lie outside the versions in the tables, where
// 0 and negative numbers are real stored values.
constexpr int absent = -1000;

} // namespace

// Receives the addresses the desktop would open in a browser.
class LinkRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Has to stay a slot named `open`: QDesktopServices finds it by that name at run time.
    void open(const QUrl &url) { opened.append(url); }
};

// The consent record in the user defaults, the two ways an acceptance is given, and the consent
// text with its links.
class TestLegalConsent : public QObject, private ConsentRig
{
    Q_OBJECT

    TestHome home;
    // Grows with every init(), data rows included, so no row reads what an earlier one left:
    // defaults-1.ini, then defaults-2.ini, and so on.
    int testNumber = 0;

    // Seeds the record without going through LegalConsent, so no timestamp is written. For
    // `accepted`, 0 stores a refusal and any other number except `absent` an acceptance.
    void store(int accepted, int version)
    {
        if (accepted != absent)
            defaults->setValue(LegalConsent::acceptedKey, accepted != 0);
        if (version != absent)
            defaults->setValue(LegalConsent::versionKey, version);
    }

private slots:
    void init() { setUpConsent(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber)); }
    void cleanup() { tearDownConsent(); }

    // What the shell does after each version-policy answer: migrate, then decide on re-consent.
    void termsVersionAfterAPolicyAnswer_data()
    {
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("storedVersion");
        QTest::addColumn<int>("currentVersion");
        QTest::addColumn<int>("versionAfter");
        QTest::addColumn<bool>("reconsent");
        QTest::newRow("no record") << absent << absent << 3 << absent << false;
        QTest::newRow("declined, old version") << 0 << 2 << 3 << 2 << false;
        // Only an acceptance without a version is filled in: the key becomes 3, and since 3 is not
        // below the current 3, nobody is asked again.
        QTest::newRow("accepted with the first code, version absent") << 1 << absent << 3 << 3 << false;
        QTest::newRow("accepted 2, current 3") << 1 << 2 << 3 << 2 << true;
        QTest::newRow("accepted 5, current 3") << 1 << 5 << 3 << 5 << false;
        QTest::newRow("accepted 3, current 3") << 1 << 3 << 3 << 3 << false;
        QTest::newRow("accepted 0, current 0") << 1 << 0 << 0 << 0 << false;
        // -2 is below -1, so consent is asked again; compared as unsigned or by magnitude the
        // answer could differ.
        QTest::newRow("signed comparison") << 1 << -2 << -1 << -2 << true;
    }
    void termsVersionAfterAPolicyAnswer()
    {
        QFETCH(int, accepted);
        QFETCH(int, storedVersion);
        QFETCH(int, currentVersion);
        QFETCH(int, versionAfter);
        QFETCH(bool, reconsent);
        store(accepted, storedVersion);

        consent->migrateConsentVersion(currentVersion);

        // Presence is checked apart from the value, because storedVersion() gives 0 for a missing
        // key as well as for a stored 0.
        QCOMPARE(defaults->contains(LegalConsent::versionKey), versionAfter != absent);
        if (versionAfter != absent)
            QCOMPARE(consent->storedVersion(), versionAfter);
        QCOMPARE(consent->needsReconsent(currentVersion), reconsent);
        // Migration may fill in a version but must not make up a time of acceptance.
        QVERIFY(!defaults->contains(LegalConsent::timestampKey));
    }

    void recordConsentWritesTheWholeRecord()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QSignalSpy changed(consent.get(), &LegalConsent::changed);
        consent->recordConsent(4);
        // One signal for the whole record, although flag, version and timestamp all change.
        QCOMPARE(changed.size(), 1);
        QVERIFY(consent->accepted());
        QCOMPARE(consent->storedVersion(), 4);
        QVERIFY(consent->timestamp().has_value());
        // The second of slack allows for a timestamp kept in whole seconds: taken at 12:00:00.700
        // and stored as 12:00:00, it still passes the limit of 11:59:59.700.
        QVERIFY(*consent->timestamp() >= before.addSecs(-1));
        // Read back from the file, not from the writer's cache.
        UserDefaults reread(defaults->filePath());
        QCOMPARE(reread.boolean(LegalConsent::acceptedKey), std::optional(true));
        QCOMPARE(reread.value(LegalConsent::versionKey).toString(), QStringLiteral("4"));
    }

    void onboardingConsentLeavesTheVersion_data()
    {
        QTest::addColumn<int>("storedVersion");
        QTest::newRow("first acceptance") << absent;
        QTest::newRow("after a versioned acceptance") << 4;
    }
    void onboardingConsentLeavesTheVersion()
    {
        QFETCH(int, storedVersion);
        // The accepted flag stays unwritten here, so the acceptance seen below can only come from
        // recordOnboardingConsent().
        store(absent, storedVersion);
        consent->recordOnboardingConsent();
        QVERIFY(consent->accepted());
        QVERIFY(consent->timestamp().has_value());
        QCOMPARE(defaults->contains(LegalConsent::versionKey), storedVersion != absent);
        QCOMPARE(consent->storedVersion(), storedVersion == absent ? 0 : storedVersion);
    }

    void acceptancesRecordTheirEvent()
    {
        consent->acceptWithFirstCode();
        // With the first code no version number is known to the event, so it carries this text
        // instead.
        QCOMPARE(consentVersions(), QVariantList{QStringLiteral("pending_relay_version")});
        consent->acceptTerms(3);
        QCOMPARE(consentVersions().size(), 2);
        const QVariant version = consentVersions().at(1);
        // The type is checked first because toInt() would also turn the text "3" into 3.
        QCOMPARE(version.typeId(), QMetaType::Int);
        QCOMPARE(version.toInt(), 3);
        QCOMPARE(consent->storedVersion(), 3);
    }

    void acceptanceIsRecordedWithAnalyticsOff()
    {
        telemetry->setCollectionEnabled(false);
        consent->acceptTerms(2);
        // Switching collection off drops the event only; the acceptance itself must still be
        // stored.
        QVERIFY(consentVersions().isEmpty());
        QVERIFY(consent->accepted());
        QCOMPARE(consent->storedVersion(), 2);
        telemetry->setCollectionEnabled(true);
    }

    void unreadableValuesReadAsNone()
    {
        defaults->setValue(LegalConsent::acceptedKey, QStringLiteral("maybe"));
        defaults->setValue(LegalConsent::versionKey, QStringLiteral("three"));
        defaults->setValue(LegalConsent::timestampKey, QStringLiteral("yesterday"));
        QVERIFY(!consent->accepted());
        QCOMPARE(consent->storedVersion(), 0);
        QVERIFY(!consent->timestamp().has_value());
        // The version reads as 0, which is below 1, yet nothing is asked again because the
        // unreadable flag counts as not accepted.
        QVERIFY(!consent->needsReconsent(1));
    }

    // The two addresses are the deployment's: a build nobody configured links to placeholders that
    // say so, and a configured one (here by KESTREL9_APP_CONFIG) links to its own.
    void consentTextLinksBothPhrases()
    {
        {
            const QString text = LegalConsent::consentText();
            QCOMPARE(text.count(QStringLiteral("<a ")), 2);
            QVERIFY(text.contains(QStringLiteral("href=\"https://placeholder.invalid/terms\"")));
            QVERIFY(text.contains(QStringLiteral("href=\"https://placeholder.invalid/privacy\"")));
            QVERIFY(text.startsWith(QStringLiteral("I agree to the <a ")));
        }
        // Created only after the block above, which needs the addresses of an unconfigured build.
        const AppConfigOverride config({{"termsOfServiceURL", "https://legal.test/terms"},
                                        {"privacyPolicyURL", "https://legal.test/privacy?lang=en"}});
        const QString text = LegalConsent::consentText();
        QCOMPARE(text.count(QStringLiteral("<a ")), 2);
        QVERIFY2(text.contains(QStringLiteral("href=\"https://legal.test/terms\"")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("href=\"https://legal.test/privacy?lang=en\"")), qPrintable(text));
        QCOMPARE(LegalConsent::termsOfServiceUrl(), QUrl(QStringLiteral("https://legal.test/terms")));
        QCOMPARE(LegalConsent::privacyPolicyUrl(), QUrl(QStringLiteral("https://legal.test/privacy?lang=en")));
    }

    void onlyTheFirstOccurrenceIsLinked_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("html");
        const QString terms = QStringLiteral("<a href=\"https://placeholder.invalid/terms\" style=\"color:#ffffff; "
                                             "text-decoration:none\"><b>Terms of Service</b></a>");
        const QString privacy = QStringLiteral("<a href=\"https://placeholder.invalid/privacy\" style=\"color:#ffffff; "
                                               "text-decoration:none\"><b>Privacy Policy</b></a>");
        // Each phrase is linked once: the first two become anchors, and the same two phrases later
        // in the sentence stay plain.
        QTest::newRow("twice each") << "Terms of Service, Privacy Policy, Terms of Service, Privacy Policy"
                                    << terms + ", " + privacy + ", Terms of Service, Privacy Policy";
        QTest::newRow("privacy first") << "Privacy Policy then Terms of Service" << privacy + " then " + terms;
        QTest::newRow("case differs") << "terms of service and privacy policy" << "terms of service and privacy policy";
        // The sentence's own markup is escaped while the added anchor stays real HTML, so escaping
        // must not touch the inserted link.
        QTest::newRow("markup stays text") << "<b>x</b> & Privacy Policy" << "&lt;b&gt;x&lt;/b&gt; &amp; " + privacy;
    }
    void onlyTheFirstOccurrenceIsLinked()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, html);
        QCOMPARE(LegalConsent::withLinks(sentence), html);
    }

    void linksOpenInTheBrowser()
    {
        LinkRecorder browser;
        // Takes over https for the whole process, so the links reach the recorder instead of a
        // real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QVERIFY(LegalConsent::openLink(LegalConsent::termsOfServiceUrl()));
        QVERIFY(LegalConsent::openLink(LegalConsent::privacyPolicyUrl()));
        // The recorder handles https only and would not see this address, so the refusal is read
        // from the return value.
        QVERIFY(!LegalConsent::openLink(QUrl(QStringLiteral("file:///etc/passwd"))));
        // The recorder is a local object, so the handler has to go before it does.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(browser.opened, (QList<QUrl>{LegalConsent::termsOfServiceUrl(), LegalConsent::privacyPolicyUrl()}));
    }
};

QTEST_MAIN(TestLegalConsent)
#include "tst_legalconsent.moc"
