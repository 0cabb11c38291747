#pragma once

// What the fuzz targets that drive the session or the room model need around them: a Qt
// application for the tasks they start, a private home so that nothing they write (the log,
// preferences, stores) reaches the machine's own, and a way to let those tasks run to their end
// after each input.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace FuzzApplication {

// From LLVMFuzzerInitialize, before anything reads a path or the environment.
inline void start(int *argc, char ***argv)
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/k9-fuzz-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "no private home for the fuzz target\n");
        std::abort();
    }
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray folder = root + '/' + name;
        QDir().mkpath(QFile::decodeName(folder));
        QFile::setPermissions(QFile::decodeName(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, folder);
    }
    // INFO lines still go to the private log; DEBUG lines would only slow every input down.
    qputenv("KESTREL9_VERBOSE", "0");
    static QCoreApplication application(*argc, *argv);
}

// Lets what the input started finish: posted calls, zero-time timers (a task's first turn) and
// work handed to the thread pool, a few rounds deep.
inline void drain()
{
    for (int round = 0; round < 8; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace FuzzApplication
