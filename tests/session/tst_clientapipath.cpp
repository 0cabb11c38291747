/*
 * Checks how client-server paths are percent-encoded, by two routes that must agree on plain ids.
 * One route takes a finished path and encodes the text between its separators; the other joins
 * fixed words and ids, and there an id's own slashes and query characters are escaped too. The
 * tables pair a raw value with the exact text expected, and ids made of dots must raise an
 * AppError instead.
 */
#include "core/AppError.h"
#include "session/ClientApiPath.h"

#include <QtTest>

// Client-server paths: the encoding of a whole path written with raw ids, and paths put together
// from ids that are each encoded once, so that nothing inside an id can change the path.
class TestClientApiPath : public QObject
{
    Q_OBJECT

private slots:
    void aWholePathIsEncodedPieceByPiece_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        // The slashes stay, while "!" becomes %21, ":" %3A, "$" %24 and the space %20.
        QTest::newRow("receipt") << "/_matrix/client/v3/rooms/!abc:srv/receipt/m.read.private/$e v"
                                 << "/_matrix/client/v3/rooms/%21abc%3Asrv/receipt/m.read.private/%24e%20v";
        QTest::newRow("ordinary characters") << "/a-b.c_d~e/0189/XYZ" << "/a-b.c_d~e/0189/XYZ";
        // In a whole path "?", "=" and "&" pass through, so it may carry its query.
        QTest::newRow("query characters kept") << "/x/messages?dir=b&limit=200" << "/x/messages?dir=b&limit=200";
        QTest::newRow("slashes doubled and trailing") << "//a//b/" << "//a//b/";
        // A percent sign is always data, so encoding a path twice would damage it: %21 would turn
        // into %2521.
        QTest::newRow("percent and at") << "/user/@u:t/100%" << "/user/%40u%3At/100%25";
        QTest::newRow("non-ASCII as UTF-8 bytes") << "/rooms/é" << "/rooms/%C3%A9";
        QTest::newRow("empty") << "" << "";
    }

    void aWholePathIsEncodedPieceByPiece()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QCOMPARE(ClientApiPath::encodeClientApiPath(path), encoded);
    }

    void anIdIsOneSegmentEncodedOnce_data()
    {
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<QString>("path");
        QTest::newRow("ordinary id") << "$e v" << "/_matrix/client/v3/rooms/%21abc%3Asrv/receipt/m.read.private/%24e%20v";
        QTest::newRow("slash inside") << "$a/b" << "/_matrix/client/v3/rooms/%21abc%3Asrv/receipt/m.read.private/%24a%2Fb";
        QTest::newRow("query characters inside") << "$a?b=c&d"
                                                 << "/_matrix/client/v3/rooms/%21abc%3Asrv/receipt/m.read.private/%24a%3Fb%3Dc%26d";
        // The id's "%" becomes %25, so decoding once gives back "$a%2Fb" and not "$a/b".
        QTest::newRow("already escaped text") << "$a%2Fb" << "/_matrix/client/v3/rooms/%21abc%3Asrv/receipt/m.read.private/%24a%252Fb";
    }

    void anIdIsOneSegmentEncodedOnce()
    {
        QFETCH(QString, eventId);
        QFETCH(QString, path);
        // The builder supplies /_matrix/client/v3 itself, and words may span several segments.
        const QString built = ClientApiPath().words(u"rooms").id("!abc:srv").words(u"receipt/m.read.private").id(eventId).path();
        QCOMPARE(built, path);
    }

    void idsOfOrdinaryCharactersComeOutAsTheWholePathRuleWritesThem()
    {
        const QString roomId = "!abc:srv";
        const QString userId = "@u-1.x_y~z:srv";
        QCOMPARE(ClientApiPath().words(u"rooms").id(roomId).words(u"join").path(),
                 ClientApiPath::encodeClientApiPath("/_matrix/client/v3/rooms/" + roomId + "/join"));
        QCOMPARE(ClientApiPath().words(u"user").id(userId).words(u"account_data/kestrel9.session.prefs").path(),
                 ClientApiPath::encodeClientApiPath("/_matrix/client/v3/user/" + userId + "/account_data/kestrel9.session.prefs"));
    }

    void anIdThatCannotBeASegmentIsRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }

    void anIdThatCannotBeASegmentIsRefused()
    {
        QFETCH(QString, id);
        // Dots need no escaping in a URL, so "/rooms/.." could be resolved to a different path.
        QVERIFY_THROWS_EXCEPTION(AppError, ClientApiPath().words(u"rooms").id(id));
    }
};

QTEST_APPLESS_MAIN(TestClientApiPath)
#include "tst_clientapipath.moc"
