/*
 * Checks that media envelopes, prepared away from the test's thread, are handed on in order, and
 * that destroying the queue discards unfinished work. Each test passes the queue a delivery
 * callback and a preparation callback, and holds the latter on a semaphore to fix the moment at
 * which an envelope becomes ready.
 */
#include "rooms/MediaDeliveryQueue.h"

#include "WaitUntil.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {

MediaDownload download(const QString &id)
{
    return MediaDownload{.messageId = id};
}

// Carries the message id over, which is how the tests recognise a delivered envelope.
InnerMessage envelopeOf(const MediaDownload &download)
{
    return InnerMessage{.t = InnerMessageType::Image,
                        .id = download.messageId,
                        .from = std::nullopt,
                        .body = InnerBody::image(ImageBody{}),
                        .ts = 0};
}

} // namespace

class TestMediaDeliveryQueue : public QObject
{
    Q_OBJECT

private slots:
    // A slow envelope holds back the ones whose downloads completed after it, and only those.
    void handsOnInTheOrderDownloadsCompleted()
    {
        // Starts with nothing to acquire, so the first preparation blocks until the test releases
        // it.
        QSemaphore releaseFirst;
        // Atomic because preparations increment it on worker threads while the test reads it.
        std::atomic<int> prepared = 0;
        QStringList delivered;
        MediaDeliveryQueue queue([&](const InnerMessage &message) { delivered.append(message.id); },
                                 [&](const MediaDownload &download, const QByteArray &) {
                                     if (download.messageId == "$first")
                                         releaseFirst.acquire();
                                     ++prepared;
                                     return envelopeOf(download);
                                 });
        queue.add(download("$first"), {});
        queue.add(download("$second"), {});
        QVERIFY(waitUntil([&] { return prepared == 1; })); // the second is ready, the first is not
        // Runs the event loop for a moment, so that a delivery made too early would show up.
        QTest::qWait(20);
        QVERIFY(delivered.isEmpty());
        // The finished second envelope still counts as pending until it is handed on.
        QCOMPARE(queue.pending(), 2);

        releaseFirst.release();
        QVERIFY(waitUntil([&] { return delivered.size() == 2; }));
        QCOMPARE(delivered, (QStringList{"$first", "$second"}));
        QCOMPARE(queue.pending(), 0);

        // A queue that has run empty accepts further downloads.
        queue.add(download("$third"), {});
        QVERIFY(waitUntil([&] { return delivered.size() == 3; }));
        QCOMPARE(delivered.last(), QStringLiteral("$third"));
    }

    void aQueueThatGoesDropsWhatIsBeingPrepared()
    {
        QSemaphore release;
        bool delivered = false;
        auto queue = std::make_unique<MediaDeliveryQueue>([&](const InnerMessage &) { delivered = true; },
                                                          [&](const MediaDownload &download, const QByteArray &) {
                                                              release.acquire();
                                                              return envelopeOf(download);
                                                          });
        queue->add(download("$gone"), {});
        // The preparation cannot have finished yet, as nothing has released it. The destructor
        // must therefore return without waiting for it, or the test would hang here.
        queue.reset();
        release.release();
        // The worker uses the semaphore by reference, so it has to finish before this function
        // returns. The wait after it gives a delivery already posted to this thread the chance to
        // run.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(20);
        QVERIFY(!delivered);
    }
};

QTEST_GUILESS_MAIN(TestMediaDeliveryQueue)
#include "tst_mediadeliveryqueue.moc"
