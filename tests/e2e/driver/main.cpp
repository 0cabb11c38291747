// The headless driver by hand, against a stack started with tests/e2e/stack.sh start:
//
//   build/tests/e2e/k9_e2e_driver --code 123456 [--say hello] [--stack-dir DIR] [--home DIR]
//
// It pairs with the code, joins the rooms the plug-in invites it to, says the text in the first
// session room and prints what comes back, decrypted. The client's files go to --home (default
// DIR/driver-home), never to the desktop's own folders.
//
//   build/tests/e2e/k9_e2e_driver --serve --home DIR
//
// The application's own room path steered line by line on standard input (RoomsService), for
// tests that kill the process and start it again on the same folders.

#include "E2eDriver.h"
#include "RoomsService.h"

#include "AwaitTask.h"
#include "WaitUntil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <exception>

namespace {

// Limits each wait separately, not the whole run.
constexpr int stepTimeoutMs = 60'000;

QTextStream &out()
{
    // One stream shared by all helpers, made on first use; the Qt::endl after each message flushes
    // it, so progress shows at once.
    static QTextStream stream(stdout);
    return stream;
}

// Follows the same order of variables as StackControl::cacheDirFromEnvironment and adds the run
// folder: with only HOME=/home/u set it gives /home/u/.cache/kestrel9-e2e/run.
QString defaultStackDir()
{
    QString cache = qEnvironmentVariable("KESTREL9_E2E_CACHE");
    if (cache.isEmpty())
        cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"))
            + QStringLiteral("/kestrel9-e2e");
    return cache + QStringLiteral("/run");
}

// Call this before a driver or service is built, since they find their folders through these
// variables. The cache variable is left alone.
void useHome(const QString &home)
{
    QDir().mkpath(home);
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (home + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    // The access token goes to the owner-only file under the data folder, not the desktop's keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + QStringLiteral("/no-session-bus")).toUtf8());
}

// Turns a wait's result into progress or an exception. The exception leaves drive at once and main
// reports it, so later steps can rely on the earlier ones having succeeded.
void step(const QString &what, bool done)
{
    if (!done)
        throw std::runtime_error(("timed out: " + what).toStdString());
    out() << "✓ " << what << Qt::endl;
}

// Goes through one conversation in a fixed order: pair, find both rooms, join and prepare each,
// send the text, wait for an answer. Returns 0 only when every step held; otherwise an exception
// leaves it.
int drive(const QString &code, const QString &text)
{
    E2eDriver driver;
    awaitTask(driver.pair(code), stepTimeoutMs);
    const SessionHandle &session = driver.session();
    step(QStringLiteral("paired and connected as %1 device %2").arg(session.userId(), session.deviceId()),
         session.isConnected());

    // A reference, so the waits below see rooms and messages that arrive later.
    const FrameIntake &intake = driver.intake();
    QString controlRoom;
    QString sessionRoom;
    step(QStringLiteral("invited to a control room and a session room"),
         waitUntil(
             [&] {
                 for (const IntakeRoom &room : intake.rooms()) {
                     if (!room.invited && !room.joined)
                         continue;
                     // A kind other than "control" counts as a session room. The first one found
                     // is kept, also when the wait runs this check again, so the text goes to a
                     // single room.
                     if (room.kind == QStringLiteral("control"))
                         controlRoom = room.id;
                     else if (sessionRoom.isEmpty())
                         sessionRoom = room.id;
                 }
                 return !controlRoom.isEmpty() && !sessionRoom.isEmpty();
             },
             stepTimeoutMs));

    for (const QString &roomId : {controlRoom, sessionRoom}) {
        awaitTask(driver.join(roomId), stepTimeoutMs);
        step(QStringLiteral("joined %1").arg(roomId),
             waitUntil(
                 [&] {
                     const IntakeRoom room = intake.rooms().value(roomId);
                     // Our own join is not enough: the count must pass one, so with us and the
                     // plug-in listed, 2 > 1 ends the wait. The peer is looked up in this list
                     // later.
                     return room.joined && room.members.size() > 1;
                 },
                 stepTimeoutMs));
        awaitTask(driver.prepareRoom(roomId), stepTimeoutMs);
    }

    const IntakeRoom room = intake.rooms().value(sessionRoom);
    QString peer;
    // Picks a member other than ourselves; with several, the last one in the list is used.
    for (const QString &member : room.members) {
        if (member != session.userId())
            peer = member;
    }
    // Counted before sending, so that a quick answer cannot slip into the starting number. If the
    // peer has already written 2 messages, the wait ends at the third.
    const qsizetype before = driver.messagesFrom(sessionRoom, peer).size();
    awaitTask(driver.sendText(sessionRoom, text), stepTimeoutMs);
    step(QStringLiteral("said \"%1\" in %2").arg(text, room.name.value_or(sessionRoom)), true);
    step(QStringLiteral("the plug-in answered"),
         waitUntil([&] { return driver.messagesFrom(sessionRoom, peer).size() > before; }, stepTimeoutMs));

    // Prints all messages the intake holds, from both rooms and including earlier ones, with a
    // lock before those that came encrypted.
    for (const IntakeMessage &message : intake.messages()) {
        out() << (message.encrypted ? "🔒 " : "   ") << message.sender << " in " << message.roomId << ": "
              << QJsonDocument(message.content).toJson(QJsonDocument::Compact) << Qt::endl;
    }
    return 0;
}

} // namespace

// Runs either the line-by-line service or a single conversation. Exit status 2 means missing
// options or no stack state to read, 1 that a step of the conversation failed, and 0 that it went
// through.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pairs a headless client with the local end-to-end stack and talks to its plug-in."));
    parser.addHelpOption();
    const QCommandLineOption codeOption(QStringLiteral("code"), QStringLiteral("The pairing code the stack printed."),
                                        QStringLiteral("code"));
    const QCommandLineOption sayOption(QStringLiteral("say"), QStringLiteral("What to say in the session room."),
                                       QStringLiteral("text"), QStringLiteral("hello"));
    const QCommandLineOption stackOption(QStringLiteral("stack-dir"),
                                         QStringLiteral("The stack's folder (its state.json)."), QStringLiteral("dir"),
                                         defaultStackDir());
    const QCommandLineOption homeOption(QStringLiteral("home"), QStringLiteral("Where the client keeps its files."),
                                        QStringLiteral("dir"));
    const QCommandLineOption serveOption(QStringLiteral("serve"),
                                         QStringLiteral("Take commands on standard input (needs --home)."));
    parser.addOptions({codeOption, sayOption, stackOption, homeOption, serveOption});
    // Handles --help and unknown options itself by printing a message and ending the process, so
    // the code below sees only known options.
    parser.process(application);

    if (parser.isSet(serveOption)) {
        // This mode reads no stack folder, so there is none to derive a default home from.
        if (!parser.isSet(homeOption)) {
            out() << "--serve needs --home" << Qt::endl;
            return 2;
        }
        // Must come before the service, whose client member is built together with it.
        useHome(parser.value(homeOption));
        const RoomsService service;
        // Returns when the service sees its input close and quits the application.
        return QCoreApplication::exec();
    }

    if (!parser.isSet(codeOption)) {
        out() << "--code is required (tests/e2e/stack.sh code prints a fresh one)" << Qt::endl;
        return 2;
    }
    const QString stackDir = parser.value(stackOption);
    QFile stateFile(stackDir + QStringLiteral("/state.json"));
    if (!stateFile.open(QIODevice::ReadOnly)) {
        out() << "no stack in " << stackDir << " (tests/e2e/stack.sh start)" << Qt::endl;
        return 2;
    }
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object();
    const QString registrar
        = state.value(QStringLiteral("registrar")).toObject().value(QStringLiteral("url")).toString();
    // Set before drive, because pairing takes the registrar's address from this variable.
    qputenv("KESTREL9_REGISTRAR_URL", registrar.toUtf8());
    useHome(parser.isSet(homeOption) ? parser.value(homeOption) : stackDir + QStringLiteral("/driver-home"));

    // Failed steps and other standard exceptions end here as one printed line and exit status 1,
    // instead of terminating the process.
    try {
        return drive(parser.value(codeOption), parser.value(sayOption));
    } catch (const std::exception &error) {
        out() << "✗ " << error.what() << Qt::endl;
        return 1;
    }
}
