/*
 * Checks that the container made from a bundle and a passphrase has the expected size and can be
 * opened by the openssl command. Its layout is the text Salted__, eight bytes of salt, then the
 * ciphertext. The decryption tests go through OpensslEnc, so a failure in initTestCase() keeps the
 * other tests from running when the command is absent.
 */
#include "support/DiagnosticsContainer.h"

#include "core/AppError.h"

#include "OpensslEnc.h"

#include <QStandardPaths>
#include <QtTest>

namespace {

// Not any deployment's passphrase: tests seal with their own.
const QString passphrase = QStringLiteral("test-only-passphrase-ünïcode-0042");

} // namespace

class TestDiagnosticsContainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QFAIL("the openssl command is needed (Debian package openssl)");
    }

    void sizeFollowsThePadding_data()
    {
        QTest::addColumn<int>("bundleBytes");
        QTest::addColumn<int>("containerBytes");

        // The size is 16 bytes of header plus the padded text. Padding adds 1 to 16 bytes, so 15
        // gives 16 + 16 = 32, while 16 gives 16 + 32 = 48.
        QTest::newRow("empty") << 0 << 32;
        QTest::newRow("one byte") << 1 << 32;
        QTest::newRow("15 bytes") << 15 << 32;
        QTest::newRow("16 bytes: a whole block of padding") << 16 << 48;
        QTest::newRow("4096 bytes") << 4096 << 4128;
    }

    void sizeFollowsThePadding()
    {
        QFETCH(int, bundleBytes);
        QFETCH(int, containerBytes);
        const QByteArray container = DiagnosticsContainer::encrypt(QByteArray(bundleBytes, 'b'), passphrase);
        QCOMPARE(container.size(), containerBytes);
        QVERIFY(container.startsWith("Salted__"));
    }

    void opensslOpensIt_data()
    {
        QTest::addColumn<QByteArray>("bundle");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one block") << QByteArray("0123456789abcdef");
        QTest::newRow("a bundle")
            << QByteArray("{\n    \"meta\": {\"schema\": \"kestrel9-diag-inapp/1\"},\n    \"log\": \"🔌 ü\"\n}\n")
                   .repeated(300);
    }

    void opensslOpensIt()
    {
        QFETCH(QByteArray, bundle);
        // The passphrase holds letters outside ASCII, so this passes only if both sides turn it
        // into the same bytes.
        const OpensslEnc opened = OpensslEnc::decrypt(DiagnosticsContainer::encrypt(bundle, passphrase), passphrase);
        QCOMPARE(opened.exitCode, 0);
        QCOMPARE(opened.output, bundle);
    }

    void anotherPassphraseDoesNotOpenIt()
    {
        const QByteArray bundle("a report that only the right passphrase opens");
        const OpensslEnc opened = OpensslEnc::decrypt(DiagnosticsContainer::encrypt(bundle, passphrase),
                                                      passphrase + "x");
        // Either sign is enough: a wrong key mostly breaks the padding, but by chance the last
        // block can look well padded, and the command then ends normally with other bytes.
        QVERIFY(opened.exitCode != 0 || opened.output != bundle);
    }

    void everyContainerHasItsOwnSalt()
    {
        const QByteArray bundle(64, 's');
        const QByteArray first = DiagnosticsContainer::encrypt(bundle, passphrase);
        const QByteArray second = DiagnosticsContainer::encrypt(bundle, passphrase);
        QCOMPARE(first.size(), second.size());
        // Bytes 8 to 15 are the salt. Equal input under a new salt must also give another
        // ciphertext, from byte 16 on.
        QVERIFY(first.mid(8, 8) != second.mid(8, 8));
        QVERIFY(first.mid(16) != second.mid(16));
    }

    void emptyPassphraseIsRefused()
    {
        try {
            DiagnosticsContainer::encrypt(QByteArray("report"), QString());
            // Reached only if encrypt() did not throw.
            QFAIL("an empty passphrase sealed a container");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::InvalidConfiguration);
        }
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticsContainer)
#include "tst_diagnosticscontainer.moc"
