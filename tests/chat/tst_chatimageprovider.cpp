/*
 * Checks the addresses of chat images and the provider that serves them. A message key and a byte
 * count go into an image URL, and the key has to come back unchanged from the id part. The later
 * tests load such a URL in a QML Image, whose provider looks the key up in `images` and puts the
 * decoded thumbnail into `cache`. Loading is asynchronous, so the Image's status is polled.
 */
#include "chat/ChatImageProvider.h"
#include "chat/ImageCache.h"

#include "EncodedImage.h"
#include "QmlObjects.h"

#include <QHash>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

class TestChatImageProvider : public QObject
{
    Q_OBJECT

    QHash<QString, QByteArray> images;
    // Shared by all tests of this object, so the count of one image below holds only while no
    // earlier test has put one in.
    ImageCache cache;

    std::unique_ptr<QObject> showImage(QQmlEngine &engine, const QUrl &source)
    {
        // With `cache: false` Qt Quick's own pixmap cache stays out of the way. The encoded URL
        // holds no raw quotes that could end the QML string early.
        return createFromQml(engine, "import QtQuick\nImage { asynchronous: true; cache: false; source: \""
                                         + source.toEncoded() + "\" }");
    }

    void addProvider(QQmlEngine &engine)
    {
        // The engine takes ownership of the provider. The provider uses this object's `images` and
        // `cache`, so each engine is a local that goes before them.
        engine.addImageProvider(ChatImageProvider::providerId(),
                                new ChatImageProvider(
                                    [this](const QString &key) -> std::optional<QByteArray> {
                                        const auto it = images.constFind(key);
                                        return it == images.constEnd() ? std::nullopt : std::optional(*it);
                                    },
                                    cache));
    }

private slots:
    void addressesCarryAnyMessageKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("uuid") << "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
        // The slash also separates key and count, so it must be escaped inside the key.
        QTest::newRow("event id with slash and plus") << "$abc/def+ghi=:example.org";
        // A literal percent sign shows whether the key is encoded and decoded the same number of
        // times.
        QTest::newRow("percent and space") << "50% off now";
        QTest::newRow("non-latin") << "émoji🙂";
    }

    void addressesCarryAnyMessageKey()
    {
        QFETCH(QString, key);
        const QUrl url = ChatImageProvider::sourceUrl(key, 1234);
        QCOMPARE(url.scheme(), "image");
        QCOMPARE(url.host(), "chat");
        // The id Qt Quick hands to the provider.
        const QString id = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        QCOMPARE(ChatImageProvider::messageKeyFromId(id), key);
        QVERIFY(id.endsWith(QLatin1String("/1234")));
    }

    void malformedIdsNameNoMessage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no count") << "key";
        QTest::newRow("empty key") << "/12";
        QTest::newRow("count not a number") << "key/abc";
        // A number, but not a possible count, so the whole id is refused.
        QTest::newRow("negative count") << "key/-1";
        // An unescaped slash makes three segments; the id is refused rather than read as the key
        // "a/b".
        QTest::newRow("extra segment") << "a/b/12";
    }

    void malformedIdsNameNoMessage()
    {
        QFETCH(QString, id);
        QCOMPARE(ChatImageProvider::messageKeyFromId(id), std::nullopt);
    }

    void bubblesGetThumbnailsFromTheSharedCache()
    {
        // The image must be stored before the Image is created, since loading may start at once.
        images.insert(QStringLiteral("$ev/1"), encodedImage(QSize(4000, 3000), "JPEG"));
        QQmlEngine engine;
        addProvider(engine);
        const auto image = showImage(engine, ChatImageProvider::sourceUrl("$ev/1", images.value("$ev/1").size()));
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        // The implicit size is that of the thumbnail: 4000 by 3000 scaled by 0.21 gives 840 by
        // 630, with the proportions kept.
        QCOMPARE(image->property("implicitWidth").toReal(), 840.0);
        QCOMPARE(image->property("implicitHeight").toReal(), 630.0);
        QCOMPARE(cache.imageCount(), 1);
        // The cost is the decoded size in bytes: 840 × 630 pixels at 4 bytes each.
        QCOMPARE(cache.imageTotalCost(), 2'116'800);
    }

    void missingOrUndecodableImagesEndInAnError_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("data");
        // Empty data means that nothing is inserted, so the lookup finds no message. The next row
        // finds its 500 bytes but cannot decode them.
        QTest::newRow("unknown message") << "nobody" << QByteArray();
        QTest::newRow("not an image") << "garbage" << QByteArray(500, 'x');
    }

    void missingOrUndecodableImagesEndInAnError()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, data);
        if (!data.isEmpty())
            images.insert(key, data);
        QQmlEngine engine;
        addProvider(engine);
        const auto image = showImage(engine, ChatImageProvider::sourceUrl(key, data.size()));
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 3); // Image.Error
    }
};

QTEST_MAIN(TestChatImageProvider)
#include "tst_chatimageprovider.moc"
