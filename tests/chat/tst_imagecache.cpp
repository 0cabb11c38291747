/*
 * Pins down how ImageCache reports image sizes, decodes thumbnails, forms its keys and keeps to
 * its limits. Tests that need a cache make a fresh one, so none depends on what another left
 * behind. They ask for dimensions directly or wait for a decoded image through awaitTask, then
 * compare the cache's counts, which show whether a result was added, shared or dropped.
 */
#include "chat/ImageCache.h"

#include "AwaitTask.h"
#include "EncodedImage.h"

#include <QImage>
#include <QtTest>

#include <limits>

class TestImageCache : public QObject
{
    Q_OBJECT

    QByteArray photo = encodedImage(QSize(4000, 3000), "JPEG");
    // Has to stay a PNG, because the zero-width row below overwrites bytes at a fixed place in its
    // header.
    QByteArray small = encodedImage(QSize(100, 50), "PNG");

private slots:
    void pixelSizeComesFromTheHeader()
    {
        ImageCache cache;
        QCOMPARE(cache.dimensions("m1", photo), QSizeF(4000, 3000));
        QCOMPARE(cache.dimensions("m1", photo), QSizeF(4000, 3000));
        // The repeated request must not add a second entry.
        QCOMPARE(cache.dimensionsCount(), 1);
    }

    void thumbnails_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("maxPixelSize");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("cost");
        // The longer side is brought to 840 and the other follows: 840 × 3000 / 4000 = 630. The
        // cost is four bytes a pixel, 840 × 630 × 4 = 2,116,800.
        QTest::newRow("photo") << photo << 840.0 << QSize(840, 630) << qint64(2'116'800);
        QTest::newRow("portrait") << encodedImage(QSize(1500, 2000), "PNG") << 840.0 << QSize(630, 840)
                                  << qint64(2'116'800);
        QTest::newRow("small image is not enlarged") << small << 840.0 << QSize(100, 50) << qint64(20'000);
        // 0.3 rounds to 0 in the key, as imageKeys shows, yet the decoded image still has one
        // pixel, costing 4.
        QTest::newRow("below one half decodes at one pixel") << photo << 0.3 << QSize(1, 1) << qint64(4);
    }

    void thumbnails()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, maxPixelSize);
        QFETCH(QSize, size);
        QFETCH(qint64, cost);
        ImageCache cache;
        const std::optional<QImage> image = awaitTask(cache.image("m1", data, maxPixelSize));
        QVERIFY(image);
        QCOMPARE(image->size(), size);
        QCOMPARE(image->devicePixelRatio(), 1.0);
        QCOMPARE(cache.imageCount(), 1);
        QCOMPARE(cache.imageTotalCost(), cost);
    }

    void imageKeys_data()
    {
        QTest::addColumn<double>("maxPixelSize");
        QTest::addColumn<QString>("key");
        // The key joins the id, the byte count (7 for the test's array) and the rounded size.
        QTest::newRow("840") << 840.0 << "m1|7|840";
        QTest::newRow("840.4 shares it") << 840.4 << "m1|7|840";
        QTest::newRow("840.5 rounds up") << 840.5 << "m1|7|841";
        QTest::newRow("below one half") << 0.3 << "m1|7|0";
        QTest::newRow("negative halves away from zero") << -2.5 << "m1|7|-3";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QString();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QString();
        // The largest signed 64-bit integer is about 9.22e18, so 1e19 gets no key.
        QTest::newRow("beyond 64 bits") << 1e19 << QString();
    }

    void imageKeys()
    {
        QFETCH(double, maxPixelSize);
        QFETCH(QString, key);
        const std::optional<QString> built = ImageCache::imageKey("m1", QByteArray(7, 'x'), maxPixelSize);
        // A missing key becomes an empty string here, which is what the last three rows expect.
        QCOMPARE(built.value_or(QString()), key);
        QCOMPARE(ImageCache::dimensionKey("m1", QByteArray(7, 'x')), "m1|7");
    }

    void nearbySizesShareOneDecodedImage()
    {
        ImageCache cache;
        QVERIFY(awaitTask(cache.image("m1", photo, 840)));
        QVERIFY(awaitTask(cache.image("m1", photo, 840.4)));
        QCOMPARE(cache.imageCount(), 1);
        const std::optional<QImage> larger = awaitTask(cache.image("m1", photo, 840.5));
        QVERIFY(larger);
        // 841 × 3000 / 4000 is 630.75, rounded to 631.
        QCOMPARE(larger->size(), QSize(841, 631));
        QCOMPARE(cache.imageCount(), 2);
    }

    void keysFollowIdAndByteCount()
    {
        ImageCache cache;
        QVERIFY(cache.dimensions("m1", photo));
        QVERIFY(cache.dimensions("m1", small));
        QVERIFY(cache.dimensions("m2", small));
        // The three keys differ in byte count (m1 with photo, m1 with small) or in id (m2 with
        // small).
        QCOMPARE(cache.dimensionsCount(), 3);
        QVERIFY(awaitTask(cache.image("m1", small, 840)));
        QVERIFY(awaitTask(cache.image("m2", small, 840)));
        QCOMPARE(cache.imageCount(), 2);
    }

    void failuresAreNotKeptAndAreRetried()
    {
        ImageCache cache;
        const QByteArray garbage(small.size(), 'x');
        QCOMPARE(cache.dimensions("m1", garbage), std::nullopt);
        QCOMPARE(awaitTask(cache.image("m1", garbage, 840)), std::nullopt);
        QCOMPARE(cache.dimensionsCount(), 0);
        QCOMPARE(cache.imageCount(), 0);

        // Same id and byte count, so the same keys: a kept failure would answer here.
        QCOMPARE(cache.dimensions("m1", small), QSizeF(100, 50));
        const std::optional<QImage> image = awaitTask(cache.image("m1", small, 840));
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(100, 50));
    }

    void emptyAndForeignBytesGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, this is not an image");
        QTest::newRow("truncated header") << photo.left(20);
        QByteArray zeroWidth = small;
        // The width follows 8 signature bytes, 4 of chunk length and 4 of chunk type, so it starts
        // at offset 16.
        zeroWidth.replace(16, 4, QByteArray(4, '\0')); // the PNG header's width
        QTest::newRow("zero width") << zeroWidth;
    }

    void emptyAndForeignBytesGiveNothing()
    {
        QFETCH(QByteArray, data);
        ImageCache cache;
        QCOMPARE(cache.dimensions("m1", data), std::nullopt);
        QCOMPARE(awaitTask(cache.image("m1", data, 840)), std::nullopt);
        QCOMPARE(cache.dimensionsCount(), 0);
        QCOMPARE(cache.imageCount(), 0);
    }

    void costBudgetBoundsTheDecodedImages()
    {
        ImageCache cache;
        // 32 thumbnails of 840 × 630 exceed 64 MiB: the oldest go.
        for (int i = 0; i < 32; ++i)
            QVERIFY(awaitTask(cache.image(QStringLiteral("m%1").arg(i), photo, 840)));
        // 31 thumbnails cost 65,620,800 bytes, under the 67,108,864 of 64 MiB; a 32nd would make
        // 67,737,600.
        QCOMPARE(cache.imageCount(), 31);
        QVERIFY(cache.imageTotalCost() <= ImageCache::imageCostLimit);
    }

    void dimensionCountIsBounded()
    {
        ImageCache cache;
        for (int i = 0; i < 810; ++i)
            QVERIFY(cache.dimensions(QStringLiteral("m%1").arg(i), small));
        // All 810 ids are distinct, so ten entries must have been dropped to stay at 800.
        QCOMPARE(cache.dimensionsCount(), 800);
    }
};

QTEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
