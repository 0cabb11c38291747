/*
 * Pins the JSON frames exchanged with the gateway and the per-connection state built on them.
 * Incoming messages go through readText or readBinary, and describe() flattens the resulting
 * variant into one line, so a single table can cover good, odd and unusable input. Outgoing frames
 * are parsed back and compared as JSON objects, which makes key order irrelevant but lets a
 * missing or additional key fail. The last tests feed frames that were read into
 * GatewayConnectionState and watch its request ids and sync positions change.
 */
#include "gateway/GatewayConnectionState.h"
#include "gateway/GatewayFrames.h"
#include "core/BundleInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace GatewayIncoming;

namespace {

// Input that is not a JSON object comes back as an empty object, so a malformed outgoing frame
// shows up as a failed comparison of its fields.
QJsonObject parse(const QByteArray &frame)
{
    return QJsonDocument::fromJson(frame).object();
}

// One line describing a read frame, so one table can state what every input gives.
QString describe(const std::optional<Frame> &frame)
{
    if (!frame)
        return "dropped";
    // std::visit needs a matching overload for each alternative of Frame, so a new frame type
    // breaks the build here until it gets its own line of text.
    struct Describe {
        QString operator()(const AuthOk &f) const { return QString("auth_ok user=%1 device=%2").arg(f.userId, f.deviceId); }
        QString operator()(const AuthError &f) const
        {
            return QString("auth_error reason=%1 min=%2 max=%3")
                .arg(f.reason, f.minClientVersion.value_or("-"), f.maxClientVersion.value_or("-"));
        }
        QString operator()(const Reauth &) const { return "reauth"; }
        QString operator()(const Response &f) const
        {
            // The body is printed as the raw bytes, so the table also pins its compact form, such
            // as {"a":1} without spaces.
            return QString("resp id=%1 status=%2 body=%3").arg(f.id.value_or("-")).arg(f.status).arg(QString::fromUtf8(f.body));
        }
        QString operator()(const Error &f) const { return QString("error reason=%1").arg(f.reason.value_or("-")); }
        QString operator()(const Sync &f) const
        {
            return QString("sync pos=%1 to_device_pos=%2").arg(f.pos.value_or("-"), f.toDevicePos.value_or("-"));
        }
        QString operator()(const SyncReset &f) const
        {
            return QString("sync_reset reason=%1 cursors=%2").arg(f.reason, f.cursors.join(','));
        }
        QString operator()(const UiPing &) const { return "ui_ping"; }
        QString operator()(const Unhandled &f) const { return QString("unhandled t=%1").arg(f.type); }
    };
    return std::visit(Describe{}, *frame);
}

} // namespace

class TestGatewayFrames : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and data row, also when one fails midway, so a bundle override
    // cannot leak into the next.
    void cleanup() { BundleInfo::resetForTesting(); }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("expected");

        QTest::newRow("text ui_ping") << QByteArray(R"({"t":"ui_ping"})") << false << "ui_ping";
        QTest::newRow("binary ui_ping reads like text") << QByteArray(R"({"t":"ui_ping"})") << true << "ui_ping";
        // This case only makes sense as binary: on the text path QString::fromUtf8 would already
        // have replaced the stray 0xFF byte before the reader saw it.
        QTest::newRow("binary not UTF-8") << QByteArray("{\"t\":\"ui_ping\xff\"}") << true << "dropped";
        QTest::newRow("not JSON") << QByteArray("hello") << false << "dropped";
        QTest::newRow("array") << QByteArray(R"([{"t":"ui_ping"}])") << false << "dropped";
        QTest::newRow("no t") << QByteArray(R"({"type":"ui_ping"})") << false << "dropped";
        QTest::newRow("t not a string") << QByteArray(R"({"t":5})") << false << "dropped";
        // Type names are matched with their case. A JSON object with a string "t" that matches no
        // known name is kept as unhandled, whereas input without a usable "t" is dropped.
        QTest::newRow("case differs") << QByteArray(R"({"t":"Auth_ok"})") << false << "unhandled t=Auth_ok";
        QTest::newRow("unknown") << QByteArray(R"({"t":"foo"})") << false << "unhandled t=foo";

        QTest::newRow("auth_ok") << QByteArray(R"({"t":"auth_ok","user_id":"@u:s","device_id":"D"})") << false
                                 << "auth_ok user=@u:s device=D";
        // A wrong type and a missing key end the same way: the numeric user_id and the absent
        // device_id both read as empty strings, and the frame still counts as auth_ok.
        QTest::newRow("auth_ok wrong types") << QByteArray(R"({"t":"auth_ok","user_id":1})") << false << "auth_ok user= device=";
        // A missing reason reads as "unknown" here, while the plain error frame further down
        // leaves its reason absent.
        QTest::newRow("auth_error bare") << QByteArray(R"({"t":"auth_error"})") << false << "auth_error reason=unknown min=- max=-";
        QTest::newRow("auth_error version, min only")
            << QByteArray(R"({"t":"auth_error","reason":"unsupported_client_version","min_client_version":"2.0.0"})") << false
            << "auth_error reason=unsupported_client_version min=2.0.0 max=-";
        // The version window is read only when the reason is unsupported_client_version; with
        // bad_token the 2.0.0 is ignored and both bounds stay absent.
        QTest::newRow("auth_error other reason ignores window")
            << QByteArray(R"({"t":"auth_error","reason":"bad_token","min_client_version":"2.0.0"})") << false
            << "auth_error reason=bad_token min=- max=-";
        QTest::newRow("reauth") << QByteArray(R"({"t":"reauth"})") << false << "reauth";

        // A missing body is read as an empty object, {}, which differs from a body that is present
        // but null or scalar: those give empty bytes.
        QTest::newRow("resp without body") << QByteArray(R"({"t":"resp","id":"r1","status":200})") << false
                                           << "resp id=r1 status=200 body={}";
        QTest::newRow("resp object body") << QByteArray(R"({"t":"resp","id":"r1","status":200,"body":{"a":1}})") << false
                                          << R"(resp id=r1 status=200 body={"a":1})";
        QTest::newRow("resp array body") << QByteArray(R"({"t":"resp","id":"r9","status":404,"body":[1,2]})") << false
                                         << "resp id=r9 status=404 body=[1,2]";
        QTest::newRow("resp scalar body") << QByteArray(R"({"t":"resp","id":"r1","status":200,"body":"x"})") << false
                                          << "resp id=r1 status=200 body=";
        QTest::newRow("resp null body") << QByteArray(R"({"t":"resp","id":"r1","status":200,"body":null})") << false
                                        << "resp id=r1 status=200 body=";
        // A status must be a whole number. 200.5 and the string "200" both give 0, while 204.0 is
        // accepted as 204 because its value is whole. The frame is kept in these cases, so its id
        // is still available.
        QTest::newRow("resp fractional status") << QByteArray(R"({"t":"resp","id":"r1","status":200.5})") << false
                                                << "resp id=r1 status=0 body={}";
        QTest::newRow("resp string status") << QByteArray(R"({"t":"resp","id":"r1","status":"200"})") << false
                                            << "resp id=r1 status=0 body={}";
        QTest::newRow("resp whole float status") << QByteArray(R"({"t":"resp","id":"r1","status":204.0})") << false
                                                 << "resp id=r1 status=204 body={}";
        QTest::newRow("resp without id") << QByteArray(R"({"t":"resp","status":200})") << false << "resp id=- status=200 body={}";

        QTest::newRow("error with reason") << QByteArray(R"({"t":"error","reason":"boom"})") << false << "error reason=boom";
        QTest::newRow("error bare") << QByteArray(R"({"t":"error"})") << false << "error reason=-";
        QTest::newRow("sync pos only") << QByteArray(R"({"t":"sync","pos":"p1","rooms":{}})") << false << "sync pos=p1 to_device_pos=-";
        // Entries that are not strings are skipped without rejecting the frame: ["pos",3,"other"]
        // leaves pos and other, in that order.
        QTest::newRow("sync_reset keeps string cursors in order")
            << QByteArray(R"({"t":"sync_reset","cursors":["pos",3,"other"]})") << false
            << "sync_reset reason=unknown cursors=pos,other";
        QTest::newRow("sync_reset cursors not an array")
            << QByteArray(R"({"t":"sync_reset","reason":"expired","cursors":"pos"})") << false << "sync_reset reason=expired cursors=";
    }

    void reading()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(QString, expected);
        // The binary path gets the bytes untouched, so checking the encoding is left to the
        // reader.
        const auto frame = binary ? GatewayFrames::readBinary(message) : GatewayFrames::readText(QString::fromUtf8(message));
        QCOMPARE(describe(frame), expected);
    }

    void syncHandsOnTheWholeFrame()
    {
        const auto frame = GatewayFrames::readText(R"({"t":"sync","pos":"p","extensions":{"x":1}})");
        // The extensions member has no field of its own in Sync, so it can only be reached through
        // the whole JSON object kept in sync.frame.
        const auto &sync = std::get<Sync>(*frame);
        QCOMPARE(sync.frame.value("extensions").toObject().value("x").toInt(), 1);
    }

    void authCarriesTheFiveFields()
    {
        // Only the version is overridden, so app_id and release_channel show the values used when
        // the bundle has none.
        BundleInfo::overrideForTesting(QVariantMap{{"CFBundleShortVersionString", "1.2.3"}});
        const QJsonObject auth = parse(GatewayFrames::auth("tok", GatewayIdentity::current()));
        QCOMPARE(auth, QJsonObject({{"t", "auth"},
                                    {"access_token", "tok"},
                                    {"app_id", "com.brisklab.kestrelmb"},
                                    {"client_version", "1.2.3"},
                                    {"platform", "macos"},
                                    {"release_channel", "dev"}}));

        // The second override replaces the first instead of adding to it: the version 1.2.3 is
        // gone, and client_version falls back to "0".
        BundleInfo::overrideForTesting(QVariantMap{{"CFBundleIdentifier", "org.example.k9"},
                                                   {"TelemetryDistributionChannel", "beta"}});
        const QJsonObject custom = parse(GatewayFrames::auth("tok", GatewayIdentity::current()));
        QCOMPARE(custom.value("app_id").toString(), "org.example.k9");
        QCOMPARE(custom.value("client_version").toString(), "0");
        QCOMPARE(custom.value("release_channel").toString(), "beta");
    }

    void outgoingFrames()
    {
        // Without a body the key is left out altogether, not sent as null; the comparison of the
        // whole object would catch it.
        QCOMPARE(parse(GatewayFrames::request("r1", "GET", "/_matrix/client/v3/x", std::nullopt)),
                 QJsonObject({{"t", "req"}, {"id", "r1"}, {"method", "GET"}, {"path", "/_matrix/client/v3/x"}}));
        QCOMPARE(parse(GatewayFrames::request("r2", "POST", "/_matrix/y", QJsonObject{{"a", 1}})).value("body").toObject(),
                 QJsonObject({{"a", 1}}));
        QCOMPARE(parse(GatewayFrames::uiState(false)), QJsonObject({{"t", "ui_state"}, {"foreground", false}}));
        // Looks at the bytes before parsing, since parsing would hide any line breaks or spaces
        // between the tokens.
        const QByteArray raw = GatewayFrames::uiState(true);
        QVERIFY(!raw.contains('\n') && !raw.contains(' '));
    }

    void requestIdsArePerConnection()
    {
        GatewayConnectionState first;
        QCOMPARE(first.nextRequestId(), "r1");
        QCOMPARE(first.nextRequestId(), "r2");
        QCOMPARE(first.nextRequestId(), "r3");
        // The counter belongs to the state object, so a new connection starts again at r1 whatever
        // the first one has used.
        GatewayConnectionState second;
        QCOMPARE(second.nextRequestId(), "r1");
    }

    void positionsFollowTheStream()
    {
        GatewayConnectionState state;
        const QJsonObject body{{"lists", QJsonObject()}};

        // The position passed in is both sent and remembered: the next start passes none and still
        // carries td0. A position that is neither passed nor known, like pos here, is left out.
        QJsonObject start = parse(state.makeSyncStart(body, std::nullopt, QString("td0")));
        QCOMPARE(start.value("body").toObject(), body);
        QVERIFY(!start.contains("pos"));
        QCOMPARE(start.value("to_device_pos").toString(), "td0");

        // This sync frame brings only pos, so the device position from the start request must
        // survive it.
        state.noteSync(std::get<Sync>(*GatewayFrames::readText(R"({"t":"sync","pos":"p1"})")));
        start = parse(state.makeSyncStart(body, std::nullopt, std::nullopt));
        QCOMPARE(start.value("pos").toString(), "p1");
        QCOMPARE(start.value("to_device_pos").toString(), "td0");

        // An ack stores the pos it is given but sends only what was passed. The known td0
        // therefore stays in the state without appearing in the frame, unlike in a sync start,
        // which fills it in.
        const QJsonObject ack = parse(state.makeSyncAck("p2", std::nullopt));
        QCOMPARE(ack, QJsonObject({{"t", "sync_ack"}, {"pos", "p2"}}));
        QCOMPARE(state.pos(), std::optional<QString>("p2"));
        QCOMPARE(state.toDevicePos(), std::optional<QString>("td0"));

        // A reset forgets just the cursors it names. The number is dropped while reading and the
        // unknown name "x" has no effect, so pos is cleared and td0 stays.
        state.noteSyncReset(std::get<SyncReset>(*GatewayFrames::readText(R"({"t":"sync_reset","cursors":["pos",1,"x"]})")));
        QCOMPARE(state.pos(), std::nullopt);
        QCOMPARE(state.toDevicePos(), std::optional<QString>("td0"));
        state.noteSyncReset(std::get<SyncReset>(*GatewayFrames::readText(R"({"t":"sync_reset","cursors":["to_device_pos"]})")));
        QCOMPARE(state.toDevicePos(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestGatewayFrames)
#include "tst_gatewayframes.moc"
