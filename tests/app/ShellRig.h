#pragma once

// What the tests of the main window's controllers share: the chat view model over a scripted
// session, the scripted application view of that session, recording analytics and the sessions shell over them, with
// the chat screen routed unless a test says otherwise.

#include "app/SessionsShell.h"
#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"
#include "telemetry/TelemetryManager.h"

#include "FakeSessionApi.h"
#include "FakeShellSession.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"

#include <QJsonObject>

#include <memory>

struct ShellRig {
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    TelemetryManager telemetry{analytics, nullptr};
    FakeSessionApi *session = nullptr; // owned by the chat view model
    std::unique_ptr<ChatViewModel> chat;
    FakeShellSession shellSession;
    bool chatShown = true;
    std::unique_ptr<SessionsShell> shell;

    ShellRig()
    {
        configureTelemetryNow(telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        auto fake = std::make_unique<FakeSessionApi>();
        fake->journal = shellSession.journal;
        session = fake.get();
        ChatViewModel::Options options;
        options.telemetry = &telemetry;
        chat = std::make_unique<ChatViewModel>(std::move(fake), std::move(options));
        shell = makeShell(UserDefaults::standard());
        analytics->events.clear();
    }

    // Another shell over the same chat, as a restarted application would make it.
    std::unique_ptr<SessionsShell> makeShell(UserDefaults &defaults)
    {
        return std::make_unique<SessionsShell>(
            SessionsShell::Dependencies{*chat, shellSession, [this] { return chatShown; }, telemetry, defaults});
    }

    static RoomSummary room(const QString &id, const QString &name = {}, qint64 unread = 0, bool pinned = false,
                            bool muted = false)
    {
        return RoomSummary{id, name.isEmpty() ? id : name, unread, pinned, muted};
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const RecordingAnalytics::Event &event : analytics->events)
            names.append(event.name);
        return names;
    }
};
