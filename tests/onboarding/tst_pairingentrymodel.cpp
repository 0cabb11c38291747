/*
 * Feeds text to the entry model the way a field, a paste or a scanner would, and records what
 * comes out. Edits go through setCodeText, which filters the text and may hand a complete code on
 * in the same call; pressReturn, pressPair and acceptScan are the other ways in. A handler
 * connected in init notes the state of the consent record while each submission is being
 * delivered, so tests can check order as well as outcome. The model holds a pointer to the rig's
 * consent and has to be destroyed before it.
 */
#include "onboarding/PairingEntryModel.h"

#include "ConsentRig.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The pairing entry's decisions without a window: what typing, pasting and scanning leave in the
// field, when a code is handed on, and that consent is stored before it is.
class TestPairingEntryModel : public QObject, private ConsentRig
{
    Q_OBJECT

    TestHome home;
    // Gives every test function and data row its own settings file, so stored consent does not
    // carry over.
    int testNumber = 0;
    std::unique_ptr<PairingEntryModel> entry;
    // What the caller heard, each code with what was on record at that moment.
    QStringList submitted;
    // Filled together with the list of codes, so the entries at one index describe the same
    // submission.
    QList<bool> consentStoredAtSubmit;
    QList<qsizetype> eventsAtSubmit;

    void type(const QString &keys)
    {
        // Adds one key at a time to what the model kept, as a text field does. For "12a3" the
        // model sees "12", then "12a", which it cuts back to "12", and then "123". A paste is a
        // single setCodeText with the whole text.
        for (const QChar key : keys)
            entry->setCodeText(entry->codeText() + key);
    }

    void backspace(int times = 1)
    {
        // Keep the count within the field's length, since chopped(1) needs at least one character.
        for (int i = 0; i < times; ++i)
            entry->setCodeText(entry->codeText().chopped(1));
    }

    // Runs after init has given the model its consent, so the tests that use it also rely on the
    // model reading the record as it changes.
    void acceptOnRecord() { consent->recordConsent(1); }

private slots:
    void init()
    {
        setUpConsent(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber));
        entry = std::make_unique<PairingEntryModel>();
        entry->setConsent(consent.get());
        submitted.clear();
        consentStoredAtSubmit.clear();
        eventsAtSubmit.clear();
        // Sender and receiver share a thread, so this runs inside the emit, before the model's
        // call returns. That is why the two lists can show what was already stored and announced
        // when the code was handed on. The connection ends with the entry.
        connect(entry.get(), &PairingEntryModel::submitted, this, [this](const QString &code) {
            submitted.append(code);
            consentStoredAtSubmit.append(consent->accepted() && consent->timestamp().has_value());
            eventsAtSubmit.append(consentVersions().size());
        });
    }

    void cleanup()
    {
        // Destroyed first because it was given a raw pointer to the consent that the next line
        // tears down.
        entry.reset();
        tearDownConsent();
    }

    void typingKeepsDigitsOnly_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("field");
        QTest::newRow("a letter between digits") << "12a3" << "123";
        QTest::newRow("a seventh digit") << "1234567" << "123456";
        QTest::newRow("spaces and dashes") << " 1-2 " << "12";
        QTest::newRow("only letters") << "abc" << "";
    }
    void typingKeepsDigitsOnly()
    {
        QFETCH(QString, keys);
        QFETCH(QString, field);
        type(keys);
        QCOMPARE(entry->codeText(), field);
        QCOMPARE(entry->digitsOnlyCode(), field);
        // No consent is on record in these rows, so even the row that fills all six places hands
        // nothing on.
        QVERIFY(submitted.isEmpty());
    }

    void pastingLeavesTheCode_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("field");
        QTest::newRow("digits among letters") << "ab12-34 56cd" << "123456";
        QTest::newRow("pairing link") << "kestrel9://pair?code=654321" << "654321";
        // The code is found by its name in the link, so the 77 before it and the line break after
        // it leave no trace.
        QTest::newRow("link with other items first") << "kestrel9://pair?ref=77&code=654321\n" << "654321";
        // With no code item the link is treated as ordinary text: its digits are 9, 77 and 123456,
        // and the first six of them are 977123.
        QTest::newRow("link without code item") << "kestrel9://pair?ref=77&x=123456" << "977123";
        // A code item without a value counts as none, so the digits left are the 9 of the scheme
        // and the 12 of x.
        QTest::newRow("link whose code has no value") << "kestrel9://pair?code&x=12" << "912";
        // Digits of other scripts count, written as the registrar's digits.
        QTest::newRow("full-width digits") << "１２３４５６" << "123456";
        QTest::newRow("Arabic-Indic digits") << "٦٥٤٣٢١" << "654321";
    }
    void pastingLeavesTheCode()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, field);
        entry->setCodeText(pasted);
        QCOMPARE(entry->codeText(), field);
    }

    void withoutConsentTheBoxMustBeTicked()
    {
        // Made before typing, so the count of 1 below shows that the six digits alone caused no
        // change and the tick caused the only one.
        QSignalSpy canSubmit(entry.get(), &PairingEntryModel::canSubmitChanged);
        type(QStringLiteral("123456"));
        QVERIFY(!entry->consentOnRecord());
        QVERIFY(!entry->canSubmit());
        // Both ways of submitting are refused, and refusing must leave no trace: the acceptance
        // key is still absent afterwards.
        entry->pressReturn();
        entry->pressPair();
        QVERIFY(submitted.isEmpty());
        QVERIFY(!defaults->contains(LegalConsent::acceptedKey));

        entry->setAgreeChecked(true);
        QVERIFY(entry->canSubmit());
        QCOMPARE(canSubmit.size(), 1);
        entry->pressPair();

        QCOMPARE(submitted, QStringList{QStringLiteral("123456")});
        // Stored and announced before the caller heard of the code.
        QCOMPARE(consentStoredAtSubmit, QList<bool>{true});
        // One event had already gone out when the code arrived, so the announcement comes before
        // the submission and not after it.
        QCOMPARE(eventsAtSubmit, QList<qsizetype>{1});
        // This acceptance is announced with a string in place of a version number, and
        // correspondingly no version is stored.
        QCOMPARE(consentVersions(), QVariantList{QStringLiteral("pending_relay_version")});
        QVERIFY(!defaults->contains(LegalConsent::versionKey));
        QVERIFY(entry->consentOnRecord());
    }

    void returnSubmitsOnceTheBoxIsTicked()
    {
        // Ticked before any digit, to show that the tick is remembered while the code is still too
        // short.
        entry->setAgreeChecked(true);
        type(QStringLiteral("12345"));
        entry->pressReturn();
        QVERIFY(submitted.isEmpty());
        type(QStringLiteral("6"));
        // Without consent on record the sixth digit alone does nothing.
        QVERIFY(submitted.isEmpty());
        // Made just before the key press, so the one release counted belongs to the submission.
        QSignalSpy released(entry.get(), &PairingEntryModel::focusReleased);
        entry->pressReturn();
        QCOMPARE(submitted, QStringList{QStringLiteral("123456")});
        QCOMPARE(released.size(), 1);
    }

    void withConsentTheSixthDigitSubmitsOnce()
    {
        acceptOnRecord();
        type(QStringLiteral("12345"));
        QVERIFY(submitted.isEmpty());
        type(QStringLiteral("6"));
        QCOMPARE(submitted, QStringList{QStringLiteral("123456")});

        // Return, Pair, the same code again without emptying the field: nothing more.
        entry->pressReturn();
        entry->pressPair();
        backspace();
        type(QStringLiteral("6"));
        entry->setCodeText(QStringLiteral("kestrel9://pair?code=123456"));
        QCOMPARE(submitted.size(), 1);

        // A different code goes on at once.
        backspace();
        // The field goes from 12345 to 123457, which differs from the remembered code.
        type(QStringLiteral("7"));
        QCOMPARE(submitted, (QStringList{QStringLiteral("123456"), QStringLiteral("123457")}));

        // Emptied, the same code submits again.
        backspace(6);
        // Only an empty field forgets the last code; the single backspaces above did not. Typing
        // 123457 again therefore makes a third submission.
        QCOMPARE(entry->lastSubmittedCode(), QString());
        type(QStringLiteral("123457"));
        QCOMPARE(submitted.size(), 3);
        // An acceptance already on record is not given again.
        QVERIFY(consentVersions().isEmpty());
    }

    void pastingWithConsentSubmitsAtOnce()
    {
        acceptOnRecord();
        // The field goes from empty to complete in one call, and that call submits.
        entry->setCodeText(QStringLiteral("ab12-34 56cd"));
        QCOMPARE(submitted, QStringList{QStringLiteral("123456")});
    }

    void scanning_data()
    {
        QTest::addColumn<bool>("onRecord");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("focusRequests");
        QTest::newRow("consent on record") << true << QStringList{QStringLiteral("654321")} << 0;
        // Without consent the scanned code stays in the field and focus is asked for once. With
        // consent the code goes straight on and focus is not wanted. The scanner closes in both
        // cases.
        QTest::newRow("no consent") << false << QStringList{} << 1;
    }
    void scanning()
    {
        QFETCH(bool, onRecord);
        QFETCH(QStringList, expected);
        QFETCH(int, focusRequests);
        if (onRecord)
            acceptOnRecord();
        QSignalSpy closed(entry.get(), &PairingEntryModel::scannerCloseRequested);
        QSignalSpy focus(entry.get(), &PairingEntryModel::focusRequested);
        entry->acceptScan(QStringLiteral("654321"));
        QCOMPARE(entry->codeText(), QStringLiteral("654321"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(submitted, expected);
        QCOMPARE(focus.size(), focusRequests);
    }

    void theConsentRowFollowsTheRecord()
    {
        QSignalSpy onRecord(entry.get(), &PairingEntryModel::consentOnRecordChanged);
        QSignalSpy canSubmit(entry.get(), &PairingEntryModel::canSubmitChanged);
        // The code is complete before consent arrives, so the change in the record alone must turn
        // canSubmit on, with no tick and no further edit, and do so exactly once.
        type(QStringLiteral("123456"));
        acceptOnRecord();
        QVERIFY(entry->consentOnRecord());
        QVERIFY(!onRecord.isEmpty());
        QVERIFY(entry->canSubmit());
        QCOMPARE(canSubmit.size(), 1);
    }
};

// Needs only a core application: the model works without a window or a display.
QTEST_GUILESS_MAIN(TestPairingEntryModel)
#include "tst_pairingentrymodel.moc"
