#pragma once

#include "protocol/InnerMessage.h"
#include "rooms/MediaDownload.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Turns downloaded attachments into envelopes away from the main thread (Base64 of the whole
// file, and decoding a voice note for its waveform, would freeze the window on a large file) and
// hands them on, on the main thread, in the order their downloads completed: a quick image never
// overtakes a voice note whose download finished first, and nothing waits for a download still
// under way. One per room; what is still being prepared when the room goes is dropped.
class MediaDeliveryQueue : public QObject
{
    Q_OBJECT

public:
    using Deliver = std::function<void(const InnerMessage &message)>;
    // Makes the envelope; runs on a pool thread. MediaDownload::envelope unless a test says otherwise.
    using Prepare = std::function<InnerMessage(const MediaDownload &download, const QByteArray &bytes)>;

    MediaDeliveryQueue(Deliver deliver, QObject *parent = nullptr);
    MediaDeliveryQueue(Deliver deliver, Prepare prepare, QObject *parent = nullptr);
    ~MediaDeliveryQueue() override;

    // A download completed with these bytes.
    void add(const MediaDownload &download, const QByteArray &bytes);
    // Envelopes being prepared or waiting for an earlier one.
    qsizetype pending() const { return qsizetype(m_slots.size()); }

private:
    struct Slot {
        std::optional<InnerMessage> message;
    };

    void deliverReady();

    Deliver m_deliver;
    Prepare m_prepare;
    std::deque<std::shared_ptr<Slot>> m_slots;
};
