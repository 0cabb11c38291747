/*
 * Tests the path from a pairing code to a link, from the link to a QR image, and from an image
 * address back to its payload. Most checks are round trips: what was encoded is decoded again and
 * compared with the input. Expected links take their host from the app's configuration, so they
 * follow it when it changes.
 */
#include "app/PairingLink.h"
#include "app/PairingQRImage.h"
#include "app/PairingQRImageProvider.h"
#include "platform/AppConfiguration.h"

#include "QrDecoding.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace {

QString pairingHost()
{
    return AppConfiguration::value(AppConfiguration::Key::PairingHost);
}

// Every 12 × 12 block of the image is one colour, black or white.
bool modulesAreWholeBlocks(const QImage &image)
{
    // Needs sides that are multiples of the block size, or the inner loops would read past the
    // edge; the calling test checks that first. qRgb is fully opaque, so a transparent black pixel
    // fails too.
    const int size = PairingQRImage::pixelsPerModule;
    for (int top = 0; top < image.height(); top += size) {
        for (int left = 0; left < image.width(); left += size) {
            const QRgb first = image.pixel(left, top);
            if (first != qRgb(0, 0, 0) && first != qRgb(255, 255, 255))
                return false;
            for (int y = top; y < top + size; ++y)
                for (int x = left; x < left + size; ++x)
                    if (image.pixel(x, y) != first)
                        return false;
        }
    }
    return true;
}

} // namespace

// The pairing link the add-device QR code carries, the QR image itself, and how QML asks for it.
class TestPairingQRImage : public QObject
{
    Q_OBJECT

private slots:
    void theLinkCarriesTheCodePercentEncoded_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("query");
        QTest::newRow("six digits") << "482913" << "482913";
        // An empty code still gives a "code" item, with an empty value.
        QTest::newRow("no code") << "" << "";
        // The ampersand, hash, slash, space, question mark and equals sign are all escaped, the
        // space as %20 and not as a plus.
        QTest::newRow("characters that would end or extend the link") << "1&2#3/4 5?=" << "1%262%233%2F4%205%3F%3D";
        // Each of these three digits takes two bytes in UTF-8, so three characters become six
        // escapes.
        QTest::newRow("beyond ASCII") << QString::fromUtf8("٤٨٢") << "%D9%A4%D9%A8%D9%A2";
    }

    void theLinkCarriesTheCodePercentEncoded()
    {
        QFETCH(QString, code);
        QFETCH(QString, query);
        const QString link = PairingLink::addDeviceLink(code);
        QCOMPARE(link, "https://" + pairingHost() + "/?code=" + query);
        // The receiving side reads the one query item back as the code, whatever it holds.
        const QUrlQuery items(QUrl(link).query(QUrl::FullyEncoded));
        // The query is split while still encoded and decoded only afterwards. Decoded first, the
        // ampersand in "1&2" would start a second item.
        QCOMPARE(items.queryItems(QUrl::FullyDecoded), (QList<std::pair<QString, QString>>{{"code", code}}));
    }

    void aCodeInTheLinkPairsTheDeviceThatOpensIt()
    {
        const QUrl link(PairingLink::addDeviceLink(QStringLiteral("482913")));
        QCOMPARE(PairingLink::pairingCode(link), std::optional<QString>(QStringLiteral("482913")));
    }

    void theImageReadsBackAsThePayload_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("pairing link") << "https://" + pairingHost() + "/?code=482913";
        QTest::newRow("non-ASCII text") << QString::fromUtf8("https://pair.example/?code=٤٨٢٩١٣");
    }

    void theImageReadsBackAsThePayload()
    {
        QFETCH(QString, payload);
        const std::optional<QImage> image = PairingQRImage::makePairingQRImage(payload);
        QVERIFY(image);
        const std::optional<DecodedQr> decoded = decodeQr(*image, true);
        QVERIFY(decoded);
        QCOMPARE(decoded->text, payload);
        // Level M lets a reader restore about 15% of the symbol's codewords.
        QCOMPARE(decoded->ecLevel, QStringLiteral("M"));
    }

    void eachModuleIsTwelvePixelsSquare()
    {
        const std::optional<QImage> image =
            PairingQRImage::makePairingQRImage("https://" + pairingHost() + "/?code=482913");
        QVERIFY(image);
        QCOMPARE(image->width(), image->height());
        // Has to hold before the division below and before modulesAreWholeBlocks walks the image.
        QCOMPARE(image->width() % 12, 0);
        // A QR symbol is 21 + 4·(version − 1) modules wide, plus the one-module border each side.
        const int symbolModules = image->width() / 12 - 2;
        // For example, 372 pixels give 372 / 12 − 2 = 29 modules, and 29 − 21 = 8 is a multiple of
        // 4: version 3.
        QVERIFY2(symbolModules >= 21 && (symbolModules - 21) % 4 == 0, qPrintable(QString::number(symbolModules)));
        QVERIFY(modulesAreWholeBlocks(*image));
        // The border is light all round; the finder pattern starts dark right inside it.
        QCOMPARE(image->pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image->pixel(12, 12), qRgb(0, 0, 0));
    }

    void noImageForWhatNoQrCodeHolds_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("empty") << QString();
        // Lower-case letters need a byte each, and the largest symbol holds 2953 bytes even at the
        // lowest correction level.
        QTest::newRow("longer than the largest code holds") << QString(3000, QLatin1Char('a'));
    }

    void noImageForWhatNoQrCodeHolds()
    {
        QFETCH(QString, payload);
        QVERIFY(!PairingQRImage::makePairingQRImage(payload));
    }

    void theProviderHandsOutThePayloadsImage_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("link") << "https://" + pairingHost() + "/?code=482913";
        // The "%20" is literal text here and must come back as those three characters, not as a
        // space.
        QTest::newRow("slashes, query and spaces") << "a/b?c=d e#f%20";
    }

    void theProviderHandsOutThePayloadsImage()
    {
        QFETCH(QString, payload);
        const QUrl source = PairingQRImageProvider::source(payload);
        QCOMPARE(source.scheme(), QStringLiteral("image"));
        // QUrl lower-cases hosts, so the provider's id has to be lower case to match.
        QCOMPARE(source.host(), PairingQRImageProvider::providerId);
        // What QML hands the provider: the address without the scheme and provider.
        const QString id = source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        QCOMPARE(PairingQRImageProvider::payloadOf(id), std::optional<QString>(payload));

        QStringList asked;
        // The encoder passed in notes its input, which shows that it is called once and with the
        // decoded payload, not the id.
        PairingQRImageProvider provider([&](const QString &text) {
            asked.append(text);
            return PairingQRImage::makePairingQRImage(text);
        });
        QSize size;
        const QImage image = provider.requestImage(id, &size, QSize(190, 190));
        QCOMPARE(asked, QStringList{payload});
        // The reported size is that of the image returned, whatever the requested 190 × 190.
        QCOMPARE(size, image.size());
        QCOMPARE(decodeQr(image, true)->text, payload);
    }

    void noImageWhenTheEncoderFailsOrTheIdIsNotOne()
    {
        PairingQRImageProvider failing([](const QString &) { return std::optional<QImage>(); });
        QSize size(-1, -1);
        QVERIFY(failing.requestImage(PairingQRImageProvider::source("x").path().mid(1), &size, {}).isNull());
        // When there is no image the caller's size is left as it was.
        QCOMPARE(size, QSize(-1, -1));

        PairingQRImageProvider provider;
        // Neither "*" nor "!" belongs to the base64 alphabet, so the id is rejected instead of
        // being decoded in part.
        QVERIFY(!PairingQRImageProvider::payloadOf(QStringLiteral("not*base64!")));
        QVERIFY(provider.requestImage(QStringLiteral("not*base64!"), &size, {}).isNull());
    }
};

// No GUI application is needed, since QImage works without one.
QTEST_GUILESS_MAIN(TestPairingQRImage)
#include "tst_pairingqrimage.moc"
