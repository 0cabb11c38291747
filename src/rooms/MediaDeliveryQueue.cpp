#include "rooms/MediaDeliveryQueue.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

MediaDeliveryQueue::MediaDeliveryQueue(Deliver deliver, QObject *parent)
    : MediaDeliveryQueue(
        std::move(deliver), [](const MediaDownload &download, const QByteArray &bytes) { return download.envelope(bytes); },
        parent)
{ }

MediaDeliveryQueue::MediaDeliveryQueue(Deliver deliver, Prepare prepare, QObject *parent)
    : QObject(parent)
    , m_deliver(std::move(deliver))
    , m_prepare(std::move(prepare))
{ }

MediaDeliveryQueue::~MediaDeliveryQueue() = default;

void MediaDeliveryQueue::add(const MediaDownload &download, const QByteArray &bytes)
{
    auto slot = std::make_shared<Slot>();
    m_slots.push_back(slot);
    // The watcher is a child: when the queue goes first, its result is never looked at.
    auto *watcher = new QFutureWatcher<InnerMessage>(this);
    connect(watcher, &QFutureWatcher<InnerMessage>::finished, this, [this, watcher, slot] {
        slot->message = watcher->result();
        watcher->deleteLater();
        deliverReady();
    });
    watcher->setFuture(QtConcurrent::run([prepare = m_prepare, download, bytes] { return prepare(download, bytes); }));
}

void MediaDeliveryQueue::deliverReady()
{
    while (!m_slots.empty() && m_slots.front()->message) {
        const InnerMessage message = std::move(*m_slots.front()->message);
        m_slots.pop_front();
        // Handing on may end up deleting this queue (a room cleared from inside the handler).
        const QPointer<MediaDeliveryQueue> alive(this);
        m_deliver(message);
        if (!alive)
            return;
    }
}
