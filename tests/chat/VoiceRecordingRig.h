#pragma once

#include "chat/VoiceNoteRecorder.h"
#include "rooms/ChatViewModel.h"
#include "store/ModelContainer.h"
#include "store/StoreSchema.h"
#include "telemetry/TelemetryManager.h"

#include "FakePcmSource.h"
#include "FakeSessionApi.h"
#include "FileModes.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QDir>
#include <QJsonObject>

#include <memory>

// What the voice-recording tests share, in a private home: a chat view model over a fake session
// and an in-memory store, telemetry recording into `analytics`, and recorders over a fake
// microphone whose level meter ticks only when a test asks.
struct VoiceRecordingRig
{
    TestHome home; // first made, last gone
    std::shared_ptr<ModelContainer> store;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    FakeSessionApi *session = nullptr; // owned by `chat`
    std::unique_ptr<ChatViewModel> chat;
    FakePcmSource *source = nullptr; // owned by the last recorder made

    // Recordings go to a private runtime folder inside the test's home.
    bool useRuntimeFolder()
    {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        if (!FileModes::makeFolder(runtime, 0700))
            return false;
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        return true;
    }

    static QStringList recordings()
    {
        return QDir(VoiceNoteRecorder::defaultFolder()).entryList(QDir::Files | QDir::Hidden);
    }

    void setUpChat()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        auto fake = std::make_unique<FakeSessionApi>();
        session = fake.get();
        ChatViewModel::Options chatOptions;
        chatOptions.telemetry = telemetry.get();
        chat = std::make_unique<ChatViewModel>(std::move(fake), chatOptions);
        store = ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        chat->setModelContext(store->mainContext());
    }

    std::unique_ptr<VoiceNoteRecorder> makeRecorder()
    {
        auto pcm = std::make_unique<FakePcmSource>();
        source = pcm.get();
        VoiceNoteRecorder::Options options;
        options.meterInterval = std::chrono::hours(1);
        return std::make_unique<VoiceNoteRecorder>(std::move(pcm), options);
    }

    QStringList eventNames() const { return analytics->names(); }
};
