/*
 * Checks how strictly poll JSON is decoded and that encoding loses nothing. Most cases start from
 * one valid poll and change a single piece of its text, so the outcome can be put down to that
 * change. Decoding gives an optional that is empty when a required field is missing or a type is
 * wrong, and the encoder is judged by decoding its output again.
 */
#include "onboarding/PollConfig.h"

#include "OnboardingTestData.h"

#include <QJsonDocument>
#include <QtTest>

using OnboardingTestData::validPoll;

namespace {

// Works on a copy, so the shared poll stays as it is for other rows. The text to replace must
// match the sample exactly, spaces included: replace() changes nothing when there is no match, and
// a row expecting success would then pass without testing its change.
QByteArray pollWith(const QByteArray &before, const QByteArray &after)
{
    QByteArray poll = validPoll;
    return poll.replace(before, after);
}

} // namespace

// The record rules the registrar's polls are held to; which polls the flow accepts is the exchange's test.
class TestPollConfig : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryField()
    {
        const auto poll = PollConfig::fromJson(validPoll);

        // Guards the dereferences below, since a rejected poll comes back empty.
        QVERIFY(poll);
        QCOMPARE(poll->version, 3);
        QCOMPARE(poll->commit, std::optional<QString>("c0ffee1"));
        QCOMPARE(poll->questions.keys(), QStringList{"heard_from"});
        const PollQuestion question = poll->questions.value("heard_from");
        QCOMPARE(question.title, QStringLiteral("Where did you hear about us?"));
        QCOMPARE(question.subtitle, std::optional<QString>("Pick one"));
        QCOMPARE(question.options,
                 (QList<PollOption>{{"friend", "A friend", "choice"}, {"other", "Somewhere else", "text"}}));
    }

    void wrongTypesSpoilThePoll_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("version 3.0 is a whole number") << pollWith(R"("version": 3)", R"("version": 3.0)") << true;
        QTest::newRow("version 1.5") << pollWith(R"("version": 3)", R"("version": 1.5)") << false;
        // The comma is removed with the field so that the JSON stays well formed. Otherwise the
        // row would fail for bad syntax and not for the missing version.
        QTest::newRow("version missing") << pollWith(R"("version": 3,)", "") << false;
        QTest::newRow("version true") << pollWith(R"("version": 3)", R"("version": true)") << false;
        QTest::newRow("questions as a list") << QByteArray(R"({"version": 1, "questions": []})") << false;
        QTest::newRow("commit as a number") << pollWith(R"("c0ffee1")", "7") << false;
        // Null in an optional field reads as absent and is accepted, while the number in the next
        // row is a wrong type and spoils the poll.
        QTest::newRow("subtitle null") << pollWith(R"("Pick one")", "null") << true;
        QTest::newRow("subtitle as a number") << pollWith(R"("Pick one")", "1") << false;
        QTest::newRow("title missing") << pollWith(R"("title": "Where did you hear about us?",)", "") << false;
        QTest::newRow("option kind as a number") << pollWith(R"("kind": "text")", R"("kind": 2)") << false;
        QTest::newRow("option label missing") << pollWith(R"("label": "A friend", )", "") << false;
        QTest::newRow("option that is not an object")
            << pollWith(R"({"id": "friend", "label": "A friend", "kind": "choice"})", R"("friend")") << false;
        // The kind only has to be a string: a value not used elsewhere in the sample decodes too.
        QTest::newRow("unknown option kind kept") << pollWith(R"("kind": "text")", R"("kind": "slider")") << true;
        // Puts a bad question in front of the good one. One bad question rejects the whole poll;
        // it is not skipped.
        QTest::newRow("another question that is bad")
            << pollWith(R"("questions": {)", R"("questions": {"expected_app": {"title": 5, "options": []},)") << false;
        QTest::newRow("a list, not an object") << QByteArray("[]") << false;
    }

    void wrongTypesSpoilThePoll()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);

        QCOMPARE(PollConfig::fromJson(json).has_value(), decodes);
    }

    void encodesWhatItDecoded_data()
    {
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("with commit and subtitle") << validPoll;
        // Both optional fields become null, so this row decodes to a poll without either of them.
        QTest::newRow("without either") << pollWith(R"("Pick one")", "null").replace(R"("c0ffee1")", "null");
    }

    void encodesWhatItDecoded()
    {
        QFETCH(QByteArray, json);
        const auto poll = PollConfig::fromJson(json);
        QVERIFY(poll);

        const QJsonObject encoded = poll->toJson();

        // Compares decoded polls, not bytes, because key order and spacing may differ. A null
        // written for an absent field would decode to the same poll and go unnoticed here, which
        // is why the keys are checked separately.
        QCOMPARE(PollConfig::fromJson(encoded), poll);
        // Absent optional fields are left out rather than written as null.
        QCOMPARE(encoded.contains("commit"), poll->commit.has_value());
        QCOMPARE(encoded.value("questions")["heard_from"].toObject().contains("subtitle"),
                 poll->questions.value("heard_from").subtitle.has_value());
    }
};

QTEST_GUILESS_MAIN(TestPollConfig)
#include "tst_pollconfig.moc"
