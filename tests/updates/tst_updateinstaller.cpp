#include "updates/MacUpdateInstaller.h"
#include "updates/MacUpdater.h"
#include "updates/SwapHelperScript.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateTrust.h"

#include "LogCapture.h"
#include "ResidentMemory.h"
#include "TestHome.h"
#include "TestTarball.h"
#include "UpdateBundleFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <functional>

namespace {

// One private home for the whole process, shared by both test classes.
TestHome &home()
{
    static TestHome instance;
    return instance;
}

const QString offered = QStringLiteral("2.0.0");

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// The stage and the error a bundle fails at, as the pipeline checks it: signature, then assessment.
QString refusalOf(const QString &bundle, const QString &version)
{
    if (const auto failure = MacUpdateInstaller::verifyTeamSignature(bundle))
        return QStringLiteral("team_id: ") + failure->message();
    if (const auto failure = MacUpdateInstaller::assessGatekeeper(bundle, version))
        return QStringLiteral("notarization: ") + failure->message();
    return QStringLiteral("accepted");
}

QStringList unpackedFolders()
{
    return QDir(MacUpdateInstaller::updatesDirectory()).entryList({QStringLiteral("kestrel9-mnt-*")}, QDir::Dirs | QDir::Hidden);
}

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

    UpdateBundleFixture fixture{home().path() + QStringLiteral("/fixture")};

    MacUpdater::Target targetFor(const QString &archive) const
    {
        MacUpdater::Target target;
        target.version = offered;
        target.sha256 = sha256Of(archive);
        target.fromVersion = QStringLiteral("1.2.0");
        return target;
    }

private slots:
    void init()
    {
        QVERIFY(fixture.build());
        UpdateTrust::overrideForTesting(fixture.trust());
        MacUpdateInstaller::deleteIfExists(MacUpdater::stagedAppURL().toLocalFile());
    }

    void cleanupTestCase() { UpdateTrust::overrideForTesting(std::nullopt); }

    void bundleChecks_data()
    {
        QTest::addColumn<std::function<bool(UpdateBundleFixture &)>>("tamper");
        QTest::addColumn<QString>("expected");
        using Tamper = std::function<bool(UpdateBundleFixture &)>;
        const auto signedAs = [](const QString &version) { return [version](UpdateBundleFixture &f) { return f.sign(version); }; };
        const auto thenSigned = [](Tamper before) {
            return Tamper([before](UpdateBundleFixture &f) { return before(f) && f.sign(offered); });
        };
        const auto afterSigning = [](Tamper after) {
            return Tamper([after](UpdateBundleFixture &f) { return f.sign(offered) && after(f); });
        };

        QTest::newRow("genuine") << Tamper(signedAs(offered)) << "accepted";
        QTest::newRow("a flipped manifest byte") << afterSigning([](UpdateBundleFixture &f) {
            QByteArray manifest = contentOf(f.path(QStringLiteral("CodeSignature/manifest.json")));
            manifest[manifest.indexOf("2.0.0")] = '3';
            return f.write(QStringLiteral("CodeSignature/manifest.json"), manifest, 0644);
        }) << "team_id: Team-ID signature check failed: signature does not match the manifest";
        QTest::newRow("another key's signature") << Tamper([](UpdateBundleFixture &f) {
            return f.sign(offered, UpdateSigner::generateKeyPair().privateKey);
        }) << "team_id: Team-ID signature check failed: signature does not match the manifest";
        QTest::newRow("another team") << Tamper([](UpdateBundleFixture &f) {
            return f.sign(offered, {}, QStringLiteral("OTHER12345"));
        }) << "team_id: Team-ID signature check failed: team OTHER12345 is not TEAM123456";
        QTest::newRow("a file changed after signing") << afterSigning([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("lib/libk9.so.1"), QByteArray(2048, 'm'), 0644);
        }) << "team_id: Team-ID signature check failed: changed file: lib/libk9.so.1";
        QTest::newRow("a mode changed after signing") << afterSigning([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("lib/libk9.so.1"), 0755);
        }) << "team_id: Team-ID signature check failed: changed file: lib/libk9.so.1";
        QTest::newRow("an extra file") << afterSigning([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("lib/extra.so"), "x", 0644);
        }) << "team_id: Team-ID signature check failed: extra file: lib/extra.so";
        QTest::newRow("a missing file") << afterSigning([](UpdateBundleFixture &f) {
            return QFile::remove(f.path(QStringLiteral("Info.json")));
        }) << "team_id: Team-ID signature check failed: missing file: Info.json";
        QTest::newRow("a missing signature") << afterSigning([](UpdateBundleFixture &f) {
            return QFile::remove(f.path(QStringLiteral("CodeSignature/manifest.sig")));
        }) << "team_id: Team-ID signature check failed: code signature missing: "
                  + fixture.path(QStringLiteral("CodeSignature/manifest.sig"));
        QTest::newRow("a setuid file") << thenSigned([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("lib/libk9.so.1"), 04755);
        }) << "notarization: notarization/Gatekeeper rejected: setuid or setgid: lib/libk9.so.1";
        QTest::newRow("a file others may write") << thenSigned([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("Info.json"), 0666);
        }) << "notarization: notarization/Gatekeeper rejected: writable by others: Info.json";
        QTest::newRow("a symlink to /etc/passwd") << thenSigned([](UpdateBundleFixture &f) {
            return QFile::link(QStringLiteral("/etc/passwd"), f.path(QStringLiteral("lib/passwd")));
        }) << "notarization: notarization/Gatekeeper rejected: symlink leaves the bundle: lib/passwd";
        QTest::newRow("a symlink climbing out") << thenSigned([](UpdateBundleFixture &f) {
            return QFile::link(QStringLiteral("../../secret"), f.path(QStringLiteral("lib/up")));
        }) << "notarization: notarization/Gatekeeper rejected: symlink leaves the bundle: lib/up";
        QTest::newRow("a main program that cannot run") << thenSigned([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("bin/kestrel9"), 0644);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is not executable";
        QTest::newRow("a program for another machine") << thenSigned([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("bin/kestrel9"), UpdateBundleFixture::elfHeader(UpdateBundleFixture::otherMachine()), 0755);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is built for another machine";
        QTest::newRow("a program that is no ELF file") << thenSigned([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("bin/kestrel9"), "#!/bin/sh\n", 0755);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is not an ELF program";
        QTest::newRow("an older signed build offered as newer")
            << Tamper(signedAs(QStringLiteral("1.0.0")))
            << "notarization: notarization/Gatekeeper rejected: bundle is version 1.0.0, offered 2.0.0";
        QTest::newRow("a build for another platform") << Tamper([](UpdateBundleFixture &f) {
            return f.sign(offered, {}, UpdateBundleFixture::teamId, QStringLiteral("linux-sparc"));
        }) << "notarization: notarization/Gatekeeper rejected: bundle is for linux-sparc, this is " + UpdateTrust::platform();
    }

    void bundleChecks()
    {
        QFETCH(std::function<bool(UpdateBundleFixture &)>, tamper);
        QFETCH(QString, expected);
        QVERIFY(tamper(fixture));
        QCOMPARE(refusalOf(fixture.bundlePath(), offered), expected);
    }

    void aBuildWithoutKeyOrTeamAcceptsNothing_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("no key") << false;
        QTest::newRow("no team") << true;
    }

    void aBuildWithoutKeyOrTeamAcceptsNothing()
    {
        QFETCH(bool, withKey);
        QVERIFY(fixture.sign(offered, {}, withKey ? QString() : UpdateBundleFixture::teamId));
        UpdateTrust trust = fixture.trust();
        if (!withKey)
            trust.publicKey.clear();
        else
            trust.teamId.clear();
        UpdateTrust::overrideForTesting(trust);
        QVERIFY(refusalOf(fixture.bundlePath(), offered).startsWith(QStringLiteral("team_id: ")));
    }

    void archiveListing_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("expected");
        const QByteArray head = "-rw-r--r-- u/u 10 2026-12-01 10:00 ";
        QTest::newRow("plain entries") << QByteArray("drwxr-xr-x u/u 0 2026-12-01 10:00 kestrel9.app/\n" + head
                                                     + "kestrel9.app/Info.json\n"
                                                       "lrwxrwxrwx u/u 0 2026-12-01 10:00 kestrel9.app/lib/a.so -> a.so.1\n")
                                       << "";
        QTest::newRow("a name with spaces and a dot folder") << QByteArray(head + "./kestrel9.app/my file\n") << "";
        QTest::newRow("climbing out") << QByteArray(head + "../escape\n") << "storage: archive has unsafe entry: ../escape";
        QTest::newRow("climbing out further in") << QByteArray(head + "a/../../b\n") << "storage: archive has unsafe entry: a/../../b";
        QTest::newRow("an absolute name") << QByteArray(head + "/etc/x\n") << "storage: archive has unsafe entry: /etc/x";
        QTest::newRow("a hard link") << QByteArray("hrw-r--r-- u/u 0 2026-12-01 10:00 a link to /etc/shadow\n")
                                     << "storage: archive has unsafe entry: a link to /etc/shadow";
        QTest::newRow("a device") << QByteArray("crw-r--r-- root/root 1,3 2026-12-01 10:00 dev/null\n")
                                  << "storage: archive has unsafe entry: dev/null";
        QTest::newRow("a fifo") << QByteArray("prw-r--r-- u/u 0 2026-12-01 10:00 pipe\n") << "storage: archive has unsafe entry: pipe";
        QTest::newRow("an absolute symlink")
            << QByteArray("lrwxrwxrwx u/u 0 2026-12-01 10:00 app/p -> /etc/passwd\n") << "storage: archive has unsafe entry: app/p";
        QTest::newRow("a symlink climbing out")
            << QByteArray("lrwxrwxrwx u/u 0 2026-12-01 10:00 app/lib/x -> ../../../etc\n") << "storage: archive has unsafe entry: app/lib/x";
        QTest::newRow("a symlink name that is ambiguous")
            << QByteArray("lrwxrwxrwx u/u 0 2026-12-01 10:00 a -> b -> c\n") << "storage: archive has unsafe entry: a";
        QTest::newRow("an escaped name") << QByteArray(head + "a\\nb\n") << "storage: archive has unsafe entry: a\\nb";
        QTest::newRow("not a listing") << QByteArray("tar: garbage\n") << "decode: archive listing unparseable: tar: garbage";
        QTest::newRow("nothing") << QByteArray() << "decode: archive listing unparseable: empty archive";
    }

    void archiveListing()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QString, expected);
        const std::optional<AppError> error = UpdateArchive::checkListing(listing);
        const QString kind = !error ? QString()
            : error->kind() == AppError::Kind::Storage ? QStringLiteral("storage: ") : QStringLiteral("decode: ");
        QCOMPARE(error ? kind + error->message() : QString(), expected);
    }

    void verificationStages_data()
    {
        QTest::addColumn<std::function<bool(const UpdateBundleFixture &, const QString &)>>("makeArchive");
        QTest::addColumn<QString>("expectedStage");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("mustNotExist");
        using Make = std::function<bool(const UpdateBundleFixture &, const QString &)>;
        const auto tarball = [](std::function<void(TestTarball &)> entries, qsizetype truncateTo = -1) {
            return Make([entries, truncateTo](const UpdateBundleFixture &, const QString &path) {
                TestTarball archive;
                entries(archive);
                return archive.write(path, truncateTo);
            });
        };
        const QString updates = home().path() + QStringLiteral("/cache/kestrel9/updates");

        QTest::newRow("a signed bundle") << Make([](const UpdateBundleFixture &f, const QString &path) {
            return f.sign(offered) && f.archive(path);
        }) << "" << "" << "";
        QTest::newRow("a name climbing out") << tarball([](TestTarball &t) {
            t.addFile(QStringLiteral("kestrel9.app/Info.json"), "{}");
            t.addFile(QStringLiteral("../escape"), "x");
        }) << "notarization" << "⬆️ DMG attach failed: Storage error: archive has unsafe entry: ../escape"
          << updates + QStringLiteral("/escape");
        QTest::newRow("an absolute name") << tarball([](TestTarball &t) {
            t.addFile(QStringLiteral("/tmp/k9-update-test-x"), "x");
        }) << "notarization" << "⬆️ DMG attach failed: Storage error: archive has unsafe entry: /tmp/k9-update-test-x"
          << "/tmp/k9-update-test-x";
        QTest::newRow("a symlink to /etc/passwd") << tarball([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/lib/p"), TestTarball::Type::Symlink, 0777, {}, QStringLiteral("/etc/passwd"));
        }) << "notarization" << "⬆️ DMG attach failed: Storage error: archive has unsafe entry: kestrel9.app/lib/p" << "";
        QTest::newRow("a hard link") << tarball([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/shadow"), TestTarball::Type::HardLink, 0644, {}, QStringLiteral("/etc/shadow"));
        }) << "notarization" << "⬆️ DMG attach failed: Storage error: archive has unsafe entry: kestrel9.app/shadow link to etc/shadow"
          << "";
        QTest::newRow("a truncated archive") << Make([](const UpdateBundleFixture &f, const QString &path) {
            if (!f.sign(offered) || !f.archive(path))
                return false;
            QFile file(path);
            return file.resize(file.size() / 2);
        }) << "notarization" << "⬆️ DMG attach failed: " << "";
        QTest::newRow("the bundle inside a folder") << tarball([](TestTarball &t) {
            t.addFile(QStringLiteral("folder/kestrel9.app/Info.json"), "{}");
            t.addFile(QStringLiteral(".hidden.app/Info.json"), "{}");
        }) << "team_id" << "⬆️ no .app found inside mounted DMG" << "";
        QTest::newRow("a bundle whose signature fails") << Make([](const UpdateBundleFixture &f, const QString &path) {
            return f.sign(offered, UpdateSigner::generateKeyPair().privateKey) && f.archive(path);
        }) << "team_id" << "⬆️ team-id verify failed: Encryption error: Team-ID signature check failed: signature does not match the manifest"
          << "";
        QTest::newRow("a bundle that cannot run here") << Make([](const UpdateBundleFixture &f, const QString &path) {
            return f.sign(QStringLiteral("1.0.0")) && f.archive(path);
        }) << "notarization" << "⬆️ notarization verify failed: Encryption error: notarization/Gatekeeper rejected: bundle is version 1.0.0, offered 2.0.0"
          << "";
    }

    void verificationStages()
    {
        QFETCH(std::function<bool(const UpdateBundleFixture &, const QString &)>, makeArchive);
        QFETCH(QString, expectedStage);
        QFETCH(QString, expectedLog);
        QFETCH(QString, mustNotExist);
        const QString archive = home().path() + QStringLiteral("/artefact.tar.gz");
        QVERIFY(makeArchive(fixture, archive));
        LogCapture log;

        const std::optional<QString> stage = MacUpdater::verify(targetFor(archive), archive);

        QCOMPARE(stage.value_or(QString()), expectedStage);
        const QString staged = MacUpdater::stagedAppURL().toLocalFile();
        if (expectedStage.isEmpty()) {
            QVERIFY(log.messages().isEmpty());
            // The staged copy is the bundle exactly, and proves itself again.
            QCOMPARE(refusalOf(staged, offered), QStringLiteral("accepted"));
        } else {
            QCOMPARE(log.messages().size(), 1);
            QVERIFY2(log.messages().first().startsWith(expectedLog), qPrintable(log.messages().first()));
            QVERIFY(!QFileInfo::exists(staged));
        }
        // Whatever was unpacked is gone again, and nothing was written outside it.
        QCOMPARE(unpackedFolders(), QStringList());
        if (!mustNotExist.isEmpty())
            QVERIFY(!QFileInfo::exists(mustNotExist));
    }

    void aDigestMismatchStopsBeforeUnpacking()
    {
        const QString archive = home().path() + QStringLiteral("/artefact.tar.gz");
        QVERIFY(fixture.sign(offered) && fixture.archive(archive));
        MacUpdater::Target target = targetFor(archive);
        const QString actual = target.sha256;
        target.sha256 = QString(64, u'0');
        LogCapture log;

        QCOMPARE(MacUpdater::verify(target, archive), std::optional(QStringLiteral("sha256")));
        QCOMPARE(log.messages(), QStringList{"⬆️ sha256 verify failed: Encryption error: sha256 mismatch: expected "
                                             + QString(64, u'0') + " got " + actual});
    }

    void digestsAreReadLoosely_data()
    {
        QTest::addColumn<QString>("decorate");
        QTest::newRow("upper case") << "upper";
        QTest::newRow("spaces and a line break") << "spaced";
    }

    void digestsAreReadLoosely()
    {
        QFETCH(QString, decorate);
        const QString path = home().path() + QStringLiteral("/blob");
        QVERIFY(writeExecutable(path, "blob"));
        const QString digest = sha256Of(path);
        QVERIFY(!digest.isEmpty());
        const QString expected = decorate == QLatin1String("upper") ? digest.toUpper() : QStringLiteral("  ") + digest + QStringLiteral("\n");
        QCOMPARE(MacUpdateInstaller::verifySHA256(path, expected), std::nullopt);
        const auto empty = MacUpdateInstaller::verifySHA256(path, QStringLiteral(" \n"));
        QVERIFY(empty && empty->kind() == AppError::Kind::InvalidConfiguration);
    }

    void aLargeArtefactHashesInBoundedMemory()
    {
        const QString path = home().path() + QStringLiteral("/large.tar.gz");
        QFile file(path);
        // 200 MiB of zeros: a sparse file, so the test writes nothing to disk.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(200LL * 1024 * 1024));
        file.close();
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {path});
        QVERIFY(sum.waitForFinished(120'000));
        const QString expected = QString::fromLatin1(sum.readAllStandardOutput().left(64));

        QVERIFY(resetResidentPeak());
        const qint64 before = residentPeakKiB();
        QCOMPARE(MacUpdateInstaller::verifySHA256(path, expected), std::nullopt);
        const qint64 growthKiB = residentPeakKiB() - before;
        QVERIFY2(growthKiB < 16 * 1024, qPrintable(QString::number(growthKiB)));
    }

    void findAppBundle()
    {
        const QString mount = home().path() + QStringLiteral("/mount");
        QDir(mount).removeRecursively();
        for (const char *folder : {".hidden.app", "b.app", "a.app", "c.bundle"})
            QVERIFY(QDir().mkpath(mount + QLatin1Char('/') + QLatin1String(folder)));
        QFile plain(mount + QStringLiteral("/0.app"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QCOMPARE(MacUpdater::findAppBundle(mount), std::optional(mount + QStringLiteral("/a.app")));
        QCOMPARE(MacUpdater::findAppBundle(mount + QStringLiteral("/c.bundle")), std::nullopt);
        QCOMPARE(MacUpdater::findAppBundle(mount + QStringLiteral("/absent")), std::nullopt);
    }

    void sweepStaleMounts()
    {
        const QString updates = MacUpdateInstaller::updatesDirectory();
        const QString outside = home().path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(updates + QStringLiteral("/kestrel9-mnt-old/kestrel9.app")));
        QVERIFY(QDir().mkpath(updates + QStringLiteral("/kestrel9-notes")));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/keep")));
        QVERIFY(QFile::link(outside, updates + QStringLiteral("/kestrel9-mnt-link")));
        LogCapture log;

        MacUpdateInstaller::sweepStaleMounts();

        QVERIFY(!QFileInfo::exists(updates + QStringLiteral("/kestrel9-mnt-old")));
        QVERIFY(QFileInfo::exists(updates + QStringLiteral("/kestrel9-notes")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep")));
        QCOMPARE(log.messages(), QStringList{"⬆️ swept stale update mount " + updates + "/kestrel9-mnt-old"});
        // The updates folder is its owner's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(updates).permissions() & others, QFileDevice::Permissions());
    }

    void removeSwapLeftovers()
    {
        const QString apps = home().path() + QStringLiteral("/apps");
        for (const char *name : {"kestrel9.app", ".kestrel9.app.new", ".kestrel9.app.old", "kestrel9.app.old", "other.app"})
            QVERIFY(QDir().mkpath(apps + QLatin1Char('/') + QLatin1String(name)));
        MacUpdateInstaller::setRunningBundleForTesting(apps + QStringLiteral("/kestrel9.app"));
        QVERIFY(QDir().mkpath(MacUpdateInstaller::installDirectory()));
        QFile note(MacUpdateInstaller::installDirectory() + QLatin1Char('/') + SwapHelperScript::failureNoteName);
        QVERIFY(note.open(QIODevice::WriteOnly) && note.write("copying the staged build failed\n") > 0);
        note.close();
        LogCapture log;

        MacUpdateInstaller::removeSwapLeftovers();
        MacUpdateInstaller::removeSwapLeftovers();

        MacUpdateInstaller::setRunningBundleForTesting(std::nullopt);
        QCOMPARE(QDir(apps).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"kestrel9.app", "other.app"}));
        // The failed swap is told once.
        QCOMPARE(log.messages(), QStringList{"⬆️ previous update swap failed: copying the staged build failed"});
    }
};

// The swap helper is run as the application would start it, against folders of the test's own:
// a "parent" process the test controls, a launcher that leaves a marker, paths with a space and a quote.
class TestSwapHelper : public QObject
{
    Q_OBJECT

    QString root;
    QString staged;
    QString dest;
    QString marker;
    QString script;
    QProcess parent;
    qint64 parentPid = 0;

    bool makeBuild(const QString &bundle, const QByteArray &name) const
    {
        return QDir().mkpath(bundle + QStringLiteral("/bin"))
            && writeExecutable(bundle + QStringLiteral("/bin/kestrel9"),
                               "#!/bin/sh\necho " + name + " >> \"" + marker.toUtf8() + "\"\n");
    }

    // Starts the helper through the same shell command the application uses; gives the helper.
    void startHelper(QProcess &helper, const QStringList &pathPrefix = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!pathPrefix.isEmpty())
            environment.insert(QStringLiteral("PATH"), pathPrefix.join(u':') + u':' + environment.value(QStringLiteral("PATH")));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral("/bin/sh"), {script, QString::number(parentPid), staged, dest});
    }

    void finishParent()
    {
        parent.kill();
        parent.waitForFinished();
    }

private slots:
    void init()
    {
        root = home().path() + QStringLiteral("/it's a test");
        QDir(root).removeRecursively();
        staged = root + QStringLiteral("/Updates/staging/kestrel9.app");
        dest = root + QStringLiteral("/My Apps/kestrel9.app");
        marker = root + QStringLiteral("/launched");
        script = root + QStringLiteral("/Updates/") + SwapHelperScript::fileName;
        QVERIFY(makeBuild(staged, "new"));
        QVERIFY(makeBuild(dest, "old"));
        QVERIFY(writeExecutable(script, SwapHelperScript::text(6).toUtf8()));
        parent.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(parent.waitForStarted());
        parentPid = parent.processId();
    }

    void cleanup() { finishParent(); }

    void swapsOnlyOnceTheApplicationHasQuit()
    {
        QProcess helper;
        startHelper(helper);
        QVERIFY(helper.waitForStarted());
        // While the application lives, nothing moves.
        QVERIFY(!helper.waitForFinished(1200));
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("old"));
        QVERIFY(!QFileInfo::exists(marker));

        finishParent();
        QVERIFY(helper.waitForFinished(30'000));
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("new"));
        QVERIFY(contentOf(root + QStringLiteral("/My Apps/.kestrel9.app.old/bin/kestrel9")).contains("old"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/My Apps/.kestrel9.app.new")));
        QVERIFY(!QFileInfo::exists(staged));
        QTRY_COMPARE(contentOf(marker), QByteArray("new\n"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName));
    }

    void aFailedRenameRestoresAndRestartsTheOldBuild()
    {
        // An "mv" that fails for the new build only.
        const QString shims = root + QStringLiteral("/shims");
        QVERIFY(QDir().mkpath(shims));
        QVERIFY(writeExecutable(shims + QStringLiteral("/mv"),
                                "#!/bin/sh\ncase \"$1\" in *.new) exit 1;; esac\nexec /bin/mv \"$@\"\n"));
        finishParent();
        QProcess helper;
        startHelper(helper, {shims});
        QVERIFY(helper.waitForFinished(30'000));

        QCOMPARE(helper.exitCode(), 1);
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("old"));
        QVERIFY(QFileInfo::exists(staged));
        QCOMPARE(contentOf(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName),
                 QByteArray("moving the new build into place failed; the old build was restored\n"));
        QTRY_COMPARE(contentOf(marker), QByteArray("old\n"));
    }

    void anApplicationThatStaysIsNeverSwappedUnder()
    {
        QProcess helper;
        startHelper(helper);
        // Six polls half a second apart, then it gives up.
        QVERIFY(helper.waitForFinished(30'000));
        QCOMPARE(helper.exitCode(), 1);
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("old"));
        QVERIFY(QFileInfo::exists(staged));
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(contentOf(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName),
                 QByteArray("the application was still running; nothing was swapped\n"));
    }

    void quotingKeepsEveryPathWhole()
    {
        const QString path = QStringLiteral("/a b/it's \"q\" $HOME `x`");
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + SwapHelperScript::quoted(path)});
        QVERIFY(shell.waitForFinished());
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), path);
    }
};

int main(int argc, char *argv[])
{
    home();
    QCoreApplication application(argc, argv);
    int status = 0;
    {
        TestUpdateInstaller installer;
        status |= QTest::qExec(&installer, argc, argv);
    }
    {
        TestSwapHelper swap;
        status |= QTest::qExec(&swap, argc, argv);
    }
    return status;
}

#include "tst_updateinstaller.moc"
