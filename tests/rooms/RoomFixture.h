#pragma once

// What the room view model's tests set up alike: a store file of their own per test function,
// crash reports recorded instead of sent, and a scripted session.

#include "telemetry/NonFatalReporter.h"

#include "FakeSessionApi.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"

#include <QDateTime>

#include <memory>

struct RoomFixture {
    ScriptedStore store;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    FakeSessionApi session;

    // Run from the test's init().
    void begin()
    {
        store.open();
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
    }

    // Run from the test's cleanup().
    void end() { NonFatalReporter::shared().setClient(nullptr); }

    // A room view model (or a subclass of one) on the test's store.
    template <class Room>
    std::unique_ptr<Room> roomWithStore(const QString &roomId)
    {
        auto model = std::make_unique<Room>(roomId, session);
        model->setModelContext(store.context);
        return model;
    }

    // A fixed moment plus `seconds`, so tests order messages by small numbers.
    static QDateTime at(qint64 seconds)
    {
        return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
    }
};
