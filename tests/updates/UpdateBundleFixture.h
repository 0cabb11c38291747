#pragma once

#include "updates/UpdateTrust.h"

#include "FakeRegistrar.h"
#include "UpdateSigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <elf.h>
#include <sys/stat.h>

// An update bundle built in a folder of the test's own and signed under a key of the test's own:
// bin/kestrel9 (an ELF header for `machine`, executable), lib/libk9.so.1, the symlink
// lib/libk9.so -> libk9.so.1 and Info.json. The trust it hands out accepts exactly that key.
class UpdateBundleFixture
{
public:
    static inline const QString teamId = QStringLiteral("TEAM123456");

    explicit UpdateBundleFixture(const QString &root)
        : m_root(root)
        , key(UpdateSigner::generateKeyPair())
    {
    }

    QString sourceFolder() const { return m_root + QStringLiteral("/src"); }
    QString bundlePath() const { return sourceFolder() + QStringLiteral("/kestrel9.app"); }
    QString path(const QString &relative) const { return bundlePath() + QLatin1Char('/') + relative; }

    static quint16 runningMachine()
    {
#if defined(__aarch64__)
        return EM_AARCH64;
#else
        return EM_X86_64;
#endif
    }
    static quint16 otherMachine() { return runningMachine() == EM_X86_64 ? EM_AARCH64 : EM_X86_64; }

    static QByteArray elfHeader(quint16 machine)
    {
        QByteArray header(64, '\0');
        header[0] = 0x7f;
        header[1] = 'E';
        header[2] = 'L';
        header[3] = 'F';
        header[EI_CLASS] = ELFCLASS64;
        header[EI_DATA] = ELFDATA2LSB;
        header[EI_VERSION] = EV_CURRENT;
        qToLittleEndian<quint16>(ET_DYN, header.data() + EI_NIDENT);
        qToLittleEndian<quint16>(machine, header.data() + EI_NIDENT + 2);
        return header;
    }

    bool build(quint16 machine = runningMachine())
    {
        QDir(m_root).removeRecursively();
        return QDir().mkpath(path(QStringLiteral("bin"))) && QDir().mkpath(path(QStringLiteral("lib")))
            && write(QStringLiteral("bin/kestrel9"), elfHeader(machine) + QByteArray(4096, 'x'), 0755)
            && write(QStringLiteral("lib/libk9.so.1"), QByteArray(2048, 'l'), 0644)
            && QFile::link(QStringLiteral("libk9.so.1"), path(QStringLiteral("lib/libk9.so")))
            && write(QStringLiteral("Info.json"), R"({"CFBundleShortVersionString":"2.0.0"})", 0644);
    }

    bool write(const QString &relative, const QByteArray &bytes, int mode) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
            && setMode(relative, mode);
    }

    bool setMode(const QString &relative, int mode) const
    {
        return ::chmod(QFile::encodeName(path(relative)).constData(), mode_t(mode)) == 0;
    }

    bool sign(const QString &version, const QByteArray &privateKey = {}, const QString &team = teamId,
              const QString &platform = UpdateTrust::platform()) const
    {
        return !UpdateSigner::signBundle(bundlePath(), team, version, platform,
                                         privateKey.isEmpty() ? key.privateKey : privateKey);
    }

    // A gzip tar holding the bundle at its top level, as a release ships it.
    bool archive(const QString &archivePath) const
    {
        return QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), archivePath, QStringLiteral("-C"),
                                                         sourceFolder(), QStringLiteral("kestrel9.app")})
            == 0;
    }

    // Has `registrar` offer this bundle, signed as `version`, with `action` ("upgrade" or
    // "force_upgrade") and serve its archive: the offer, the download and the verification are
    // all real. The caller's updater must accept plain http from this machine.
    bool offerThrough(FakeRegistrar &registrar, const QString &action, const QString &version) const
    {
        const QString archivePath = m_root + QStringLiteral("/offer.tar.gz");
        if (!sign(version) || !archive(archivePath))
            return false;
        QFile file(archivePath);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        const QByteArray path = "/kestrel9-" + version.toUtf8() + ".tar.gz";
        registrar.serveFile(path, bytes);
        registrar.script("POST", FakeRegistrar::macUpdatePath,
                         {FakeRegistrar::answer(200, {{"action", action},
                                                      {"version", version},
                                                      {"dmg_url", registrar.url(path).toString()},
                                                      {"sha256", QString::fromLatin1(QCryptographicHash::hash(
                                                                     bytes, QCryptographicHash::Sha256).toHex())}})});
        return true;
    }

    UpdateTrust trust(const QString &applicationsFolder = {}) const
    {
        return UpdateTrust{key.publicKey, teamId, applicationsFolder};
    }

private:
    QString m_root;

public:
    const UpdateSigner::KeyPair key;
};
