/*
 * Each test drives the shell through one version-policy request against a registrar faked on this
 * machine. It stores a consent in the user defaults, scripts the answer, runs the refresh, then
 * compares the stored version, the sheet flag and the shell's current version. The defaults are
 * shared by the whole process, so cleanup() has to remove the consent keys between tests. The
 * consent and the answer must both be in place before the refresh starts.
 */
#include "app/AppLifecycle.h"
#include "gateway/MatrixEnvironment.h"
#include "onboarding/LegalConsent.h"
#include "platform/UserDefaults.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(FakeHttpResponse)

namespace {

// Marks a key that is not in the defaults. Zero cannot serve, because one row stores version 0 as
// a real value.
constexpr int absent = -1000;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Without a version the key is left out of the body altogether, while the answer stays a 200 with
// its action.
FakeHttpResponse policy(std::optional<int> termsVersion)
{
    QJsonObject body{{"action", "ok"}};
    if (termsVersion)
        body.insert("current_terms_version", *termsVersion);
    return FakeRegistrar::answer(200, body);
}

} // namespace

// The shell's version-policy refresh: the terms version of the registrar's answer tags an earlier
// acceptance, becomes the shell's, and decides whether the re-consent sheet shows.
class TestTermsVersion : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<FakeRegistrar> registrar;
    std::unique_ptr<AppHarness> h;

    AppLifecycle &shell() { return h->app->lifecycle(); }

    // Writes only what is not `absent` and removes nothing, so an absent value relies on the key
    // having been cleared before.
    void storeConsent(int accepted, int version)
    {
        if (accepted != absent)
            defaults().setValue(LegalConsent::acceptedKey, accepted != 0);
        if (version != absent)
            defaults().setValue(LegalConsent::versionKey, version);
    }

    void answerPolicy(const FakeHttpResponse &answer)
    {
        registrar->script("POST", FakeRegistrar::versionPath, {answer});
    }

    // toInt() gives 0 for a missing key as well, so contains() is asked first to keep "no version"
    // apart from version 0.
    int storedVersion() const
    {
        return defaults().contains(LegalConsent::versionKey) ? defaults().value(LegalConsent::versionKey).toInt() : absent;
    }

private slots:
    void init()
    {
        registrar = std::make_unique<FakeRegistrar>();
        QVERIFY(registrar->listen());
        // The base URL is read once the registrar listens, and the variable is set before the
        // harness exists, so that even an address read during construction is the fake's.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar->baseUrl().toString().toUtf8());
        h = std::make_unique<AppHarness>(QString());
    }

    void cleanup()
    {
        // The harness goes first, while the registrar it may still be talking to exists.
        h.reset();
        registrar.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        for (const QString &key : {LegalConsent::acceptedKey, LegalConsent::versionKey, LegalConsent::timestampKey})
            defaults().remove(key);
    }

    void refreshAppliesTheTermsVersion_data()
    {
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("stored");
        QTest::addColumn<FakeHttpResponse>("answer");
        QTest::addColumn<int>("storedAfter");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<int>("sheetVersion");
        QTest::newRow("never accepted") << absent << absent << policy(3) << absent << false << 3;
        // An acceptance without a version is tagged with the answered 3. Accepted and current are
        // then equal, so no sheet shows.
        QTest::newRow("accepted with the first code") << 1 << absent << policy(3) << 3 << false << 3;
        // Here 2 is below 3, so the sheet shows, and the stored 2 stays until the user answers.
        QTest::newRow("accepted 2, terms 3") << 1 << 2 << policy(3) << 2 << true << 3;
        // A newer acceptance is neither lowered to 3 nor asked for again.
        QTest::newRow("accepted 5, terms 3") << 1 << 5 << policy(3) << 5 << false << 3;
        QTest::newRow("accepted 0, terms 0") << 1 << 0 << policy(0) << 0 << false << 0;
        // Without a version the shell changes nothing; the sheet would record the accepted one.
        QTest::newRow("answer without terms") << 1 << 2 << policy(std::nullopt) << 2 << false << 2;
        // A failed request leaves the acceptance untagged and the shell's version at 0.
        QTest::newRow("registrar fails") << 1 << absent << FakeRegistrar::answer(500, {}) << absent << false << 0;
    }
    void refreshAppliesTheTermsVersion()
    {
        QFETCH(int, accepted);
        QFETCH(int, stored);
        QFETCH(FakeHttpResponse, answer);
        QFETCH(int, storedAfter);
        QFETCH(bool, sheet);
        QFETCH(int, sheetVersion);
        storeConsent(accepted, stored);
        answerPolicy(answer);

        awaitTask(shell().refreshVersionPolicy());

        // Exactly one request is expected in every row, so the 500 must not lead to a retry within
        // the refresh.
        QCOMPARE(registrar->requests("POST", FakeRegistrar::versionPath).size(), 1);
        QCOMPARE(storedVersion(), storedAfter);
        QCOMPARE(shell().showLegalReconsentModal(), sheet);
        QCOMPARE(shell().currentTermsVersion(), sheetVersion);
        // The acceptance itself is untouched: only the version is tagged.
        QCOMPARE(defaults().contains(LegalConsent::timestampKey), false);
    }

    void theSheetClosesByAcceptOrByALaterAnswer()
    {
        storeConsent(1, 2);
        // The answers are used up in order, one for each of the three refreshes below.
        registrar->script("POST", FakeRegistrar::versionPath, {policy(3), policy(3), policy(2)});
        QSignalSpy sheet(&shell(), &AppLifecycle::showLegalReconsentModalChanged);
        awaitTask(shell().refreshVersionPolicy());
        QVERIFY(shell().showLegalReconsentModal());
        shell().acceptLegalReconsent();
        QVERIFY(!shell().showLegalReconsentModal());

        // Asked again, not accepted; then the registrar steps back to the accepted terms.
        awaitTask(shell().refreshVersionPolicy());
        // The second 3 opens the sheet again although it was just closed by accepting, so closing
        // alone does not stop a later answer from asking.
        QVERIFY(shell().showLegalReconsentModal());
        awaitTask(shell().refreshVersionPolicy());
        QVERIFY(!shell().showLegalReconsentModal());
        QCOMPARE(shell().currentTermsVersion(), 2);
        // Two openings and two closings: 3 opens, accepting closes, 3 opens, 2 closes.
        QCOMPARE(sheet.size(), 4);
    }

    // The window builds the sheet when it is asked for and lets it go once answered.
    void theWindowShowsTheSheetWhileItIsAskedFor()
    {
        // Local to the test, so the engine is destroyed before cleanup() resets the harness.
        std::unique_ptr<QQmlApplicationEngine> engine;
        QQuickWindow *window = openAppWindow(*h, engine);
        QVERIFY(window);
        QVERIFY(!itemNamed(window->contentItem(), QStringLiteral("continueButton")));
        storeConsent(1, 2);
        answerPolicy(policy(3));
        awaitTask(shell().refreshVersionPolicy());
        // Polled, because the window may build the sheet some event loop turns after the flag has
        // changed.
        QTRY_VERIFY(shownItem(window, QStringLiteral("continueButton")));
        shell().acceptLegalReconsent();
        QTRY_VERIFY(!itemNamed(window->contentItem(), QStringLiteral("continueButton")));
    }

    void theStartupTaskRefreshes()
    {
        storeConsent(1, 2);
        answerPolicy(policy(4));
        // Nothing is awaited here, so the check below polls until the task's own refresh has
        // raised the flag.
        shell().startStartupTask();
        QTRY_VERIFY(shell().showLegalReconsentModal());
        QCOMPARE(shell().currentTermsVersion(), 4);
    }
};

QTEST_MAIN(TestTermsVersion)
#include "tst_termsversion.moc"
