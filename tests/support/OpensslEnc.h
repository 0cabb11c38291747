#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryFile>

// What OpenSSL's own `enc` command makes of a diagnostics container: the tool the makers open
// reports with. The passphrase goes through the environment, never on a command line.
struct OpensslEnc {
    int exitCode = -1;
    QByteArray output;

    static OpensslEnc decrypt(const QByteArray &container, const QString &passphrase)
    {
        QTemporaryFile file;
        if (!file.open() || file.write(container) != container.size() || !file.flush())
            return {};
        QProcess openssl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("K9_TEST_SECRET"), passphrase);
        openssl.setProcessEnvironment(environment);
        openssl.start(QStringLiteral("openssl"),
                      {"enc", "-d", "-aes-256-cbc", "-pbkdf2", "-iter", "100000", "-md", "sha256", "-in",
                       file.fileName(), "-pass", "env:K9_TEST_SECRET"});
        if (!openssl.waitForFinished(60'000))
            return {};
        return {openssl.exitCode(), openssl.readAllStandardOutput()};
    }
};
