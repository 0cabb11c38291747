/*
 * Tests the update code in two Qt test classes that share one private home folder. The first class
 * takes a bundle built and signed by its fixture, damages it or its archive, and follows it
 * through digest check, unpacking, signature, assessment and staging. The second runs the
 * generated swap script under a real shell, with a sleep process playing the running application.
 * Setup runs again before each data row, so rows may damage their bundle freely. Many checks
 * compare exact error texts and log lines, so a reworded message in the update code needs the same
 * change here.
 */
#include "updates/MacUpdateInstaller.h"
#include "updates/MacUpdater.h"
#include "updates/SwapHelperScript.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateManifest.h"
#include "updates/UpdateTrust.h"

#include "LogCapture.h"
#include "ResidentMemory.h"
#include "TestHome.h"
#include "TestTarball.h"
#include "WaitUntil.h"
#include "UpdateBundleFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// One private home for the whole process, shared by both test classes.
TestHome &home()
{
    // Built on the first call, which main makes before the application object exists, and
    // destroyed only when the process exits, so paths taken from it hold for both classes.
    static TestHome instance;
    return instance;
}

// The version that targetFor offers. A bundle signed with this value passes the version check, and
// one signed as 1.0.0 is refused. The flipped-byte row of bundleChecks searches the manifest for
// the literal 2.0.0, so the two must change together.
const QString offered = QStringLiteral("2.0.0");

// Streams the file through the hash and returns 64 lower-case hex digits, or an empty string when
// the file cannot be opened. It is kept apart from verifySHA256 so that the tests have a second
// opinion on the digest.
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
    // Both checks return a value only on failure. As the signature comes first, a bundle wrong in
    // both ways is reported as team_id, so a row that wants a notarization refusal has to sign its
    // bundle after changing it.
    if (const auto failure = MacUpdateInstaller::verifyTeamSignature(bundle))
        return QStringLiteral("team_id: ") + failure->message();
    if (const auto failure = MacUpdateInstaller::assessGatekeeper(bundle, version))
        return QStringLiteral("notarization: ") + failure->message();
    return QStringLiteral("accepted");
}

// Lists the unpack folders still present, which should be none once a test has detached or been
// refused. A missing updates folder gives an empty list too.
QStringList unpackedFolders()
{
    return QDir(MacUpdateInstaller::updatesDirectory()).entryList({QStringLiteral("kestrel9-mnt-*")}, QDir::Dirs | QDir::Hidden);
}

// Succeeds only if every byte was written and the mode could be set to 0700. The file is closed
// when the function returns, before a caller can run it.
bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file that cannot be opened reads as empty, so callers can poll for a file that does not exist
// yet, as the launch marker is polled.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, so a symlink is not followed. The mask 07777 keeps the setuid, setgid and sticky
// bits along with the permissions, and -1 for a missing path can equal no real mode.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The processes, other than zombies, whose parent is this one.
QList<pid_t> livingChildren()
{
    QList<pid_t> children;
    // The kernel shows each process as a folder named by its number in /proc. The list is a
    // snapshot, so a process may be gone by the time its stat file is opened, and is then skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses, so read after the last ")".
        const QByteArray line = stat.readAll();
        // For "12 (a) b) S 7 1" the last ")" is the one after b, and skipping it and the space
        // leaves "S 7 1": field 0 is the state S and field 1 the parent 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A zombie has already ended and merely waits to be reaped, so it does not count as still
        // running.
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toInt() == ::getpid())
            children.append(pid);
    }
    return children;
}

// What in the tree at `root` (itself included) others could reach: a folder that is not 0700, or
// a file with any bit for its group or others. Symlinks carry no mode of their own.
QStringList notOwnerOnly(const QString &root)
{
    QStringList wider;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    // The iterator yields only what lies below the root, so the root is put in by hand. Symlinked
    // folders are listed but not entered.
    QStringList paths{root};
    while (entries.hasNext())
        paths.append(entries.next());
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        const int mode = modeOf(path);
        // A folder must be exactly 0700, so 0755 and 0500 are both reported. A file may have any
        // owner bits: 0700 & 077 is 0 and passes, while 0640 & 077 is 040 and is reported. A
        // missing root is reported as well, because -1 has every bit set.
        if (info.isDir() ? mode != 0700 : (mode & 077) != 0)
            wider.append(QStringLiteral("%1 %2").arg(path).arg(mode, 4, 8, QLatin1Char('0')));
    }
    return wider;
}

} // namespace

// Covers the path from downloaded archive to staged bundle, and the clearing of leftovers. One
// fixture serves the whole class, and init rebuilds it before each row. The trust override is set
// through a static call and so outlives a single test, which is why init sets it anew and
// cleanupTestCase lifts it.
class TestUpdateInstaller : public QObject
{
    Q_OBJECT

    UpdateBundleFixture fixture{home().path() + QStringLiteral("/fixture")};

    // Takes the digest from the archive as it stands now, so call it once the archive is finished.
    // The digest check then passes and verify goes on to the stage a row is about.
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
        // Rebuilding comes first, since the earlier row may have damaged or re-signed the bundle,
        // and a failed build ends the test here.
        QVERIFY(fixture.build());
        UpdateTrust::overrideForTesting(fixture.trust());
        // Removes a bundle staged by an earlier row. Without this, the check that a refused bundle
        // was not staged could fail on an old copy.
        MacUpdateInstaller::deleteIfExists(MacUpdater::stagedAppURL().toLocalFile());
    }

    void cleanupTestCase() { UpdateTrust::overrideForTesting(std::nullopt); }

    void bundleChecks_data()
    {
        // Each row carries a function instead of a finished bundle, because init builds the bundle
        // anew after the rows are set up and the damage has to be done to that build.
        QTest::addColumn<std::function<bool(UpdateBundleFixture &)>>("tamper");
        QTest::addColumn<QString>("expected");
        using Tamper = std::function<bool(UpdateBundleFixture &)>;
        const auto signedAs = [](const QString &version) { return [version](UpdateBundleFixture &f) { return f.sign(version); }; };
        // Changes the bundle and then signs it, so the manifest describes the changed bundle and
        // the signature holds. What refuses it must then be the assessment.
        const auto thenSigned = [](Tamper before) {
            return Tamper([before](UpdateBundleFixture &f) { return before(f) && f.sign(offered); });
        };
        // Signs first and changes afterwards, so the bundle no longer matches its manifest or
        // signature and is refused at the team_id stage.
        const auto afterSigning = [](Tamper after) {
            return Tamper([after](UpdateBundleFixture &f) { return f.sign(offered) && after(f); });
        };

        QTest::newRow("genuine") << Tamper(signedAs(offered)) << "accepted";
        QTest::newRow("a flipped manifest byte") << afterSigning([](UpdateBundleFixture &f) {
            QByteArray manifest = contentOf(f.path(QStringLiteral("CodeSignature/manifest.json")));
            // Turns the first 2.0.0 into 3.0.0. The length and the JSON form stay as they were, so
            // it takes the signature to notice the change.
            manifest[manifest.indexOf("2.0.0")] = '3';
            return f.write(QStringLiteral("CodeSignature/manifest.json"), manifest, 0644);
        }) << "team_id: Team-ID signature check failed: signature does not match the manifest";
        QTest::newRow("another key's signature") << Tamper([](UpdateBundleFixture &f) {
            // The bundle is whole and its manifest true, but the key is freshly made and is not
            // the one in the fixture's trust.
            return f.sign(offered, UpdateSigner::generateKeyPair().privateKey);
        }) << "team_id: Team-ID signature check failed: signature does not match the manifest";
        QTest::newRow("another team") << Tamper([](UpdateBundleFixture &f) {
            // The expected text names the team and not a signature mismatch, so the signature
            // itself must hold here and the team must be compared as well.
            return f.sign(offered, {}, QStringLiteral("OTHER12345"));
        }) << "team_id: Team-ID signature check failed: team OTHER12345 is not TEAM123456";
        QTest::newRow("a file changed after signing") << afterSigning([](UpdateBundleFixture &f) {
            // The new content is 2048 bytes long, the size the archive listing test finds for this
            // file, so a comparison of sizes alone would miss it.
            return f.write(QStringLiteral("lib/libk9.so.1"), QByteArray(2048, 'm'), 0644);
        }) << "team_id: Team-ID signature check failed: changed file: lib/libk9.so.1";
        QTest::newRow("a mode changed after signing") << afterSigning([](UpdateBundleFixture &f) {
            // The content is untouched. A mode that differs from the signed one is reported in the
            // same words as changed content.
            return f.setMode(QStringLiteral("lib/libk9.so.1"), 0755);
        }) << "team_id: Team-ID signature check failed: changed file: lib/libk9.so.1";
        QTest::newRow("an extra file") << afterSigning([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("lib/extra.so"), "x", 0644);
        }) << "team_id: Team-ID signature check failed: extra file: lib/extra.so";
        QTest::newRow("a missing file") << afterSigning([](UpdateBundleFixture &f) {
            return QFile::remove(f.path(QStringLiteral("Info.json")));
        }) << "team_id: Team-ID signature check failed: missing file: Info.json";
        QTest::newRow("a missing signature") << afterSigning([](UpdateBundleFixture &f) {
            // The message names the full path of the signature file, which lies in this run's
            // home, so the expected text is put together from the fixture's own path.
            return QFile::remove(f.path(QStringLiteral("CodeSignature/manifest.sig")));
        }) << "team_id: Team-ID signature check failed: code signature missing: "
                  + fixture.path(QStringLiteral("CodeSignature/manifest.sig"));
        QTest::newRow("a setuid file") << thenSigned([](UpdateBundleFixture &f) {
            // Signing after the change makes 04755 the signed mode, so the manifest agrees with
            // the file and the mode has to be refused for what it is.
            return f.setMode(QStringLiteral("lib/libk9.so.1"), 04755);
        }) << "notarization: notarization/Gatekeeper rejected: setuid or setgid: lib/libk9.so.1";
        QTest::newRow("a file others may write") << thenSigned([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("Info.json"), 0666);
        }) << "notarization: notarization/Gatekeeper rejected: writable by others: Info.json";
        QTest::newRow("a symlink to /etc/passwd") << thenSigned([](UpdateBundleFixture &f) {
            return QFile::link(QStringLiteral("/etc/passwd"), f.path(QStringLiteral("lib/passwd")));
        }) << "notarization: notarization/Gatekeeper rejected: symlink leaves the bundle: lib/passwd";
        QTest::newRow("a symlink climbing out") << thenSigned([](UpdateBundleFixture &f) {
            // The link sits in lib, so the first ".." reaches the top of the bundle and the second
            // leaves it. The target does not have to exist for the link to be refused.
            return QFile::link(QStringLiteral("../../secret"), f.path(QStringLiteral("lib/up")));
        }) << "notarization: notarization/Gatekeeper rejected: symlink leaves the bundle: lib/up";
        QTest::newRow("a main program that cannot run") << thenSigned([](UpdateBundleFixture &f) {
            return f.setMode(QStringLiteral("bin/kestrel9"), 0644);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is not executable";
        QTest::newRow("a program for another machine") << thenSigned([](UpdateBundleFixture &f) {
            return f.write(QStringLiteral("bin/kestrel9"), UpdateBundleFixture::elfHeader(UpdateBundleFixture::otherMachine()), 0755);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is built for another machine";
        QTest::newRow("a program that is no ELF file") << thenSigned([](UpdateBundleFixture &f) {
            // The file may be executed and a shell would run it, but the main program has to be an
            // ELF file.
            return f.write(QStringLiteral("bin/kestrel9"), "#!/bin/sh\n", 0755);
        }) << "notarization: notarization/Gatekeeper rejected: bin/kestrel9 is not an ELF program";
        // The signature is genuine, so comparing the bundle's version with the offered one is what
        // stops an old build from being installed as an update.
        QTest::newRow("an older signed build offered as newer")
            << Tamper(signedAs(QStringLiteral("1.0.0")))
            << "notarization: notarization/Gatekeeper rejected: bundle is version 1.0.0, offered 2.0.0";
        QTest::newRow("a build for another platform") << Tamper([](UpdateBundleFixture &f) {
            // The end of the expected text is taken from UpdateTrust at run time, so the row holds
            // on whatever platform the tests are built for.
            return f.sign(offered, {}, UpdateBundleFixture::teamId, QStringLiteral("linux-sparc"));
        }) << "notarization: notarization/Gatekeeper rejected: bundle is for linux-sparc, this is " + UpdateTrust::platform();
    }

    void bundleChecks()
    {
        QFETCH(std::function<bool(UpdateBundleFixture &)>, tamper);
        QFETCH(QString, expected);
        // Checks that the damage was really done, so that a failed setup is not mistaken for a
        // result of the checks.
        QVERIFY(tamper(fixture));
        QCOMPARE(refusalOf(fixture.bundlePath(), offered), expected);
    }

    // A mode is what the bundle's own modes are held to: an entry without an octal one could never
    // match a bundle, so the manifest is refused for it, with a reason that says so.
    void manifestEntriesNeedAnOctalMode_data()
    {
        QTest::addColumn<QJsonValue>("mode");
        QTest::addColumn<QString>("refusal");
        const QString bad = QStringLiteral("manifest entry with a bad path, type or mode");
        QTest::newRow("0644") << QJsonValue("0644") << QString();
        QTest::newRow("755") << QJsonValue("755") << QString();
        // Undefined marks the row in which the test leaves the key out altogether, which differs
        // from an empty string.
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << bad;
        QTest::newRow("empty") << QJsonValue("") << bad;
        // Looks like a mode, but 9 is no octal digit.
        QTest::newRow("not octal") << QJsonValue("0999") << bad;
        QTest::newRow("symbolic") << QJsonValue("rw-r--r--") << bad;
        // The digits would be valid octal, yet the mode must be a JSON string. As a number, 644 is
        // a decimal value.
        QTest::newRow("a number") << QJsonValue(644) << bad;
    }

    void manifestEntriesNeedAnOctalMode()
    {
        QFETCH(QJsonValue, mode);
        QFETCH(QString, refusal);
        // The other fields have forms the parser accepts, as the 0644 and 755 rows show, so the
        // mode alone decides between the rows.
        QJsonObject entry{{"path", "lib/a"}, {"type", "file"}, {"size", 1}, {"sha256", "00"}};
        if (!mode.isUndefined())
            entry.insert("mode", mode);
        const QJsonObject manifest{{"team_id", "T"}, {"version", "1"}, {"platform", "p"}, {"files", QJsonArray{entry}}};
        const auto parsed = UpdateManifest::parse(QJsonDocument(manifest).toJson());
        // The parser returns either a manifest or the reason for refusing it. An empty expected
        // refusal stands for an accepted manifest.
        const QString *error = std::get_if<QString>(&parsed);
        QCOMPARE(error ? *error : QString(), refusal);
        // An accepted manifest compared with itself must show no difference, which proves that its
        // mode is one the comparison can match.
        if (!error)
            QVERIFY(!std::get<UpdateManifest>(parsed).differenceFrom(std::get<UpdateManifest>(parsed)));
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
        // In the no-team row the bundle is signed with an empty team as well, so bundle and trust
        // agree on it. Two equal blanks must still not count as a match.
        QVERIFY(fixture.sign(offered, {}, withKey ? QString() : UpdateBundleFixture::teamId));
        UpdateTrust trust = fixture.trust();
        if (!withKey)
            trust.publicKey.clear();
        else
            trust.teamId.clear();
        // Replaces the override set by init, and the next init puts the complete trust back.
        UpdateTrust::overrideForTesting(trust);
        QVERIFY(refusalOf(fixture.bundlePath(), offered).startsWith(QStringLiteral("team_id: ")));
    }

    void hostileArchivesAreRefusedWithNothingUnpacked_data()
    {
        // A row adds its entries to an archive that already holds one good file. An empty expected
        // name means the archive must be accepted, and an outside path, where given, must not
        // exist afterwards.
        QTest::addColumn<std::function<void(TestTarball &)>>("entries");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("outside");
        using Entries = std::function<void(TestTarball &)>;
        using Type = TestTarball::Type;
        const QString outside = QStringLiteral("/tmp/k9-update-test-x");
        // Names that once moved the fields of a text listing, so that a name or link target was
        // read from the wrong place.
        const auto spacedOwners = [](TestTarball &t) { t.setOwnerNames("o", "b c d e f/g/h/i"); };

        // The one accepted row. It shows that odd owner names alone are no reason to refuse, and
        // that a link to a neighbour inside the bundle is allowed though its target is not in the
        // archive.
        QTest::newRow("owner and group names with spaces on plain entries") << Entries([=](TestTarball &t) {
            spacedOwners(t);
            t.add(QStringLiteral("kestrel9.app/"), Type::Directory, 0755);
            t.addFile(QStringLiteral("kestrel9.app/Info.json"), "{}");
            t.add(QStringLiteral("kestrel9.app/lib/a.so"), Type::Symlink, 0777, {}, QStringLiteral("a.so.1"));
        }) << "" << "";
        // From within kestrel9.app the first ".." reaches the unpack folder and the second leaves
        // it, so ../../etc lies outside.
        QTest::newRow("owner names with spaces and a link out") << Entries([=](TestTarball &t) {
            spacedOwners(t);
            t.add(QStringLiteral("kestrel9.app/x"), Type::Symlink, 0777, {}, QStringLiteral("../../etc"));
        }) << "kestrel9.app/x" << "";
        QTest::newRow("owner names with spaces and a name climbing out") << Entries([=](TestTarball &t) {
            spacedOwners(t);
            t.addFile(QStringLiteral("kestrel9.app/Info.json"), "{}");
            t.addFile(QStringLiteral("../k9-update-test-x"), "x");
        }) << "../k9-update-test-x" << "";
        // The name starts inside the bundle, but the depth goes from 1 to 0 to -1, so looking at
        // the first part of a name is not enough.
        QTest::newRow("a name climbing out further in") << Entries([](TestTarball &t) {
            t.addFile(QStringLiteral("kestrel9.app/../../b"), "x");
        }) << "kestrel9.app/../../b" << "";
        QTest::newRow("an absolute name") << Entries([=](TestTarball &t) {
            t.addFile(outside, "x");
        }) << outside << outside;
        QTest::newRow("an absolute symlink") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/lib/p"), Type::Symlink, 0777, {}, QStringLiteral("/etc/passwd"));
        }) << "kestrel9.app/lib/p" << "";
        // Read as text, up/.. is just kestrel9.app. Followed on disk, up leads to the unpack
        // folder and ".." then goes above it. The first link stays inside and passes, so the
        // second one is the entry named in the refusal.
        QTest::newRow("a symlink through another symlink") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/up"), Type::Symlink, 0777, {}, QStringLiteral(".."));
            t.add(QStringLiteral("kestrel9.app/out"), Type::Symlink, 0777, {}, QStringLiteral("up/.."));
        }) << "kestrel9.app/out" << "";
        // The link points to its own folder and does no harm by itself. What is refused is a later
        // entry whose path runs through a link from the same archive.
        QTest::newRow("a file written through a symlink") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/lib"), Type::Symlink, 0777, {}, QStringLiteral("."));
            t.addFile(QStringLiteral("kestrel9.app/lib/x"), "x");
        }) << "kestrel9.app/lib/x" << "";
        // The folder is named with a trailing slash and the link without one, yet both mean the
        // same path, so the second entry would change what the first had made.
        QTest::newRow("a folder replaced by a symlink") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/lib/"), Type::Directory, 0755);
            t.add(QStringLiteral("kestrel9.app/lib"), Type::Symlink, 0777, {}, QStringLiteral("."));
        }) << "kestrel9.app/lib" << "";
        // A hard link would make a second name for a file that exists already, here one outside
        // the unpack folder.
        QTest::newRow("a hard link") << Entries([](TestTarball &t) {
            t.addFile(QStringLiteral("kestrel9.app/Info.json"), "{}");
            t.add(QStringLiteral("kestrel9.app/shadow"), Type::HardLink, 0644, {}, QStringLiteral("/etc/shadow"));
        }) << "kestrel9.app/shadow" << "";
        QTest::newRow("a device") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/null"), Type::CharDevice, 0666);
        }) << "kestrel9.app/null" << "";
        QTest::newRow("a fifo") << Entries([](TestTarball &t) {
            t.add(QStringLiteral("kestrel9.app/pipe"), Type::Fifo, 0644);
        }) << "kestrel9.app/pipe" << "";
        // Unpacking keeps only the owner's permission bits, so assessGatekeeper would no longer
        // see the setuid bit. It has to be refused while the headers are read.
        QTest::newRow("a setuid program") << Entries([](TestTarball &t) {
            t.addFile(QStringLiteral("kestrel9.app/bin/kestrel9"), "x", 04755);
        }) << "kestrel9.app/bin/kestrel9" << "";
        QTest::newRow("a setgid program") << Entries([](TestTarball &t) {
            t.addFile(QStringLiteral("kestrel9.app/bin/kestrel9"), "x", 02755);
        }) << "kestrel9.app/bin/kestrel9" << "";
    }

    // A refused archive leaves nothing unpacked, and nothing appears outside the updates folder.
    void hostileArchivesAreRefusedWithNothingUnpacked()
    {
        QFETCH(std::function<void(TestTarball &)>, entries);
        QFETCH(QString, expected);
        QFETCH(QString, outside);
        TestTarball tarball;
        // A good entry comes before the bad one, so a reader that unpacked as it went would
        // already have written this file when it met the refusal.
        tarball.addFile(QStringLiteral("kestrel9.app/first"), "written first in the archive");
        entries(tarball);
        const QString archive = home().path() + QStringLiteral("/hostile.tar.gz");
        QVERIFY(tarball.write(archive));

        const auto attached = MacUpdateInstaller::attachDMG(archive);

        if (expected.isEmpty()) {
            QVERIFY(std::holds_alternative<MacUpdateInstaller::MountedDMG>(attached));
            const QString mount = std::get<MacUpdateInstaller::MountedDMG>(attached).mountPoint;
            QVERIFY(QFileInfo(mount + QStringLiteral("/kestrel9.app/first")).isFile());
            // An accepted archive stays unpacked until it is detached, and the check for leftover
            // folders below applies to accepted and refused rows alike.
            MacUpdateInstaller::detachDMG(std::get<MacUpdateInstaller::MountedDMG>(attached));
        } else {
            QVERIFY(std::holds_alternative<AppError>(attached));
            QCOMPARE(std::get<AppError>(attached).kind(), AppError::Kind::Storage);
            QCOMPARE(std::get<AppError>(attached).message(), QStringLiteral("archive has unsafe entry: ") + expected);
        }
        QCOMPARE(unpackedFolders(), QStringList());
        if (!outside.isEmpty())
            QVERIFY(!QFileInfo::exists(outside));
        // This is where ../k9-update-test-x would land when unpacked from a folder directly inside
        // the updates folder.
        QVERIFY(!QFileInfo::exists(MacUpdateInstaller::updatesDirectory() + QStringLiteral("/k9-update-test-x")));
    }

    // Every header is checked before anything is written: the folder of a refused archive stays empty.
    void aRefusedArchiveWritesNothing()
    {
        TestTarball tarball;
        tarball.addFile(QStringLiteral("kestrel9.app/first"), "written first in the archive");
        tarball.add(QStringLiteral("kestrel9.app/shadow"), TestTarball::Type::HardLink, 0644, {}, QStringLiteral("/etc/shadow"));
        const QString archive = home().path() + QStringLiteral("/hostile.tar.gz");
        QVERIFY(tarball.write(archive));
        // Calls unpack directly on a folder of the test's own. After attachDMG refuses an archive
        // its folder is gone, which would hide whether anything had been written into it.
        const QString folder = home().path() + QStringLiteral("/unpacked");
        // Clears what an earlier run may have left, since the test depends on the folder being
        // empty at the start.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));

        const std::optional<AppError> error = UpdateArchive::unpack(archive, folder);

        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("archive has unsafe entry: kestrel9.app/shadow"));
        // Hidden and system entries are listed too, so a temporary file or a stray link would also
        // be noticed.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void unreadableArchivesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // An archive with no entries is well formed but useless as an update, so it gets a reason
        // of its own.
        TestTarball empty;
        const QString path = home().path() + QStringLiteral("/empty.tar.gz");
        QVERIFY(empty.write(path));
        QTest::newRow("no entries") << contentOf(path) << "archive unreadable: empty archive";
        QTest::newRow("not an archive") << QByteArray("not an archive at all, just some text\n")
                                        << "archive unreadable: Unrecognized archive format";
    }

    void unreadableArchivesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // Here inspect works on bytes in memory and not on a path. Both rows must come back as a
        // Decode error, whereas an archive with an unsafe entry gives a Storage error.
        const UpdateArchive::Listing listing = UpdateArchive::inspect(bytes);
        QVERIFY(std::holds_alternative<AppError>(listing));
        QCOMPARE(std::get<AppError>(listing).kind(), AppError::Kind::Decode);
        QCOMPARE(std::get<AppError>(listing).message(), expected);
    }

    // What the archive holds is read from its headers: names exactly, types, link targets, and
    // only the owner's permission bits.
    void anArchiveIsListedFromItsHeaders()
    {
        const QString archive = home().path() + QStringLiteral("/artefact.tar.gz");
        QVERIFY(fixture.sign(offered) && fixture.archive(archive));

        const UpdateArchive::Listing listing = UpdateArchive::inspect(contentOf(archive));

        QVERIFY(std::holds_alternative<QList<UpdateArchive::Entry>>(listing));
        // Keyed by path, so the checks don't depend on the order of entries in the archive. A path
        // that is missing gives a default entry.
        QMap<QString, UpdateArchive::Entry> byPath;
        for (const UpdateArchive::Entry &entry : std::get<QList<UpdateArchive::Entry>>(listing))
            byPath.insert(entry.path, entry);
        // The listed folder name has no trailing slash.
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app")).kind, UpdateArchive::Kind::Folder);
        // The owner's bits are the top three permission bits: 0755 gives 07 and 0644 gives 06.
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app/bin/kestrel9")).ownerBits, 07);
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app/lib/libk9.so.1")).ownerBits, 06);
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app/lib/libk9.so.1")).size, 2048);
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app/lib/libk9.so")).kind, UpdateArchive::Kind::Symlink);
        QCOMPARE(byPath.value(QStringLiteral("kestrel9.app/lib/libk9.so")).linkTarget, QStringLiteral("libk9.so.1"));
    }

    // Unpacked, the bundle is its owner's alone: folders 0700, files keep only their owner's bits.
    void anUnpackedBundleIsItsOwnersAlone()
    {
        const QString archive = home().path() + QStringLiteral("/artefact.tar.gz");
        QVERIFY(fixture.sign(offered) && fixture.archive(archive));

        const auto attached = MacUpdateInstaller::attachDMG(archive);

        QVERIFY(std::holds_alternative<MacUpdateInstaller::MountedDMG>(attached));
        const QString bundle = std::get<MacUpdateInstaller::MountedDMG>(attached).mountPoint + QStringLiteral("/kestrel9.app");
        QCOMPARE(notOwnerOnly(bundle), QStringList());
        QCOMPARE(modeOf(bundle + QStringLiteral("/bin/kestrel9")), 0700);
        QCOMPARE(modeOf(bundle + QStringLiteral("/lib/libk9.so.1")), 0600);
        // Unpacking drops the bits for group and others from the files' modes, and the signature
        // check has to accept the bundle all the same.
        QCOMPARE(refusalOf(bundle, offered), QStringLiteral("accepted"));
        MacUpdateInstaller::detachDMG(std::get<MacUpdateInstaller::MountedDMG>(attached));
        QCOMPARE(unpackedFolders(), QStringList());
    }

    // Unpacking runs inside the application's process: one killed while it unpacks leaves nothing
    // unpacking behind it.
    void aKilledApplicationLeavesNoExtractorRunning()
    {
        // The probe's orphans come to this process, where they can be seen.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Runs on every way out, including a failed check that returns early, so later tests do
        // not go on adopting orphans.
        const auto notSubreaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
        const QString source = home().path() + QStringLiteral("/big");
        QVERIFY(QDir().mkpath(source + QStringLiteral("/kestrel9.app")));
        QFile big(source + QStringLiteral("/kestrel9.app/big"));
        // The 128 MiB are all zeros and pack into a small archive, yet writing them out again
        // takes long enough to be interrupted.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(128) * 1024 * 1024));
        big.close();
        const QString archive = home().path() + QStringLiteral("/big.tar.gz");
        // Packs with the system's tar, so the archive is one from an ordinary tool.
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), archive, QStringLiteral("-C"), source,
                                                           QStringLiteral("kestrel9.app")}),
                 0);
        QDir(source).removeRecursively();

        // Unpacks in a process of its own, because the test has to kill the one that is unpacking.
        QProcess probe;
        probe.start(QStringLiteral(K9_UNPACK_PROBE), {archive});
        QVERIFY(probe.waitForStarted());
        // The large file appearing in an unpack folder is the sign that writing has begun.
        const auto writing = [] {
            for (const QString &folder : unpackedFolders()) {
                if (QFileInfo::exists(MacUpdateInstaller::updatesDirectory() + QLatin1Char('/') + folder
                                      + QStringLiteral("/kestrel9.app/big")))
                    return true;
            }
            return false;
        };
        // Also stops waiting when the probe ends, so a probe that fails at once does not hold the
        // test up for the full two minutes.
        QVERIFY(waitUntil([&] { return writing() || probe.state() == QProcess::NotRunning; }, 120'000));
        // The probe must still be busy. If it had finished, killing it would prove nothing.
        QCOMPARE(probe.state(), QProcess::Running);
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished());

        // The probe has been reaped by now, so a living child found here is one it left behind and
        // this process adopted.
        const QList<pid_t> left = livingChildren();
        // Ends them before the comparison, so that a failing test leaves no processes running.
        for (pid_t child : left)
            ::kill(child, SIGKILL);
        // Reaps the children that have already ended, without waiting for others. The loop stops
        // at 0, when none has ended yet, or at -1, when there are no children.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        QCOMPARE(left, QList<pid_t>());
        // The killed probe could not remove its unpack folder, and other tests expect to find
        // none.
        MacUpdateInstaller::sweepStaleMounts();
        QFile::remove(archive);
    }

    void verificationStages_data()
    {
        // An empty expected stage means that the update passes and is staged. Otherwise verify
        // must return that stage and log one message that begins with the expected text.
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
        // Unpack folders lie directly in this folder, so ../escape would land here.
        const QString updates = home().path() + QStringLiteral("/cache/kestrel9/updates");

        QTest::newRow("a signed bundle") << Make([](const UpdateBundleFixture &f, const QString &path) {
            return f.sign(offered) && f.archive(path);
        }) << "" << "" << "";
        // A failure to unpack is reported as the notarization stage, although neither the
        // signature nor the assessment has been reached. The log text tells the two cases apart.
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
        }) << "notarization" << "⬆️ DMG attach failed: Storage error: archive has unsafe entry: kestrel9.app/shadow"
          << "";
        // Half of a genuine, signed archive. The reason depends on where the cut falls, so only
        // the start of the message is expected.
        QTest::newRow("a truncated archive") << Make([](const UpdateBundleFixture &f, const QString &path) {
            if (!f.sign(offered) || !f.archive(path))
                return false;
            QFile file(path);
            return file.resize(file.size() / 2);
        }) << "notarization" << "⬆️ DMG attach failed: " << "";
        // The archive is sound and unpacks, but the bundle must lie at the top and must not be
        // hidden. As nothing is found whose signature could be checked, the stage is team_id.
        QTest::newRow("the bundle inside a folder") << tarball([](TestTarball &t) {
            t.addFile(QStringLiteral("folder/kestrel9.app/Info.json"), "{}");
            t.addFile(QStringLiteral(".hidden.app/Info.json"), "{}");
        }) << "team_id" << "⬆️ no .app found inside mounted DMG" << "";
        QTest::newRow("a bundle whose signature fails") << Make([](const UpdateBundleFixture &f, const QString &path) {
            return f.sign(offered, UpdateSigner::generateKeyPair().privateKey) && f.archive(path);
        }) << "team_id" << "⬆️ team-id verify failed: Encryption error: Team-ID signature check failed: signature does not match the manifest"
          << "";
        // The older version is signed with the right key, so it passes the team check and stops at
        // the assessment.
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
        // Capturing starts after the archive is made, so the log holds only what comes after that.
        LogCapture log;

        const std::optional<QString> stage = MacUpdater::verify(targetFor(archive), archive);

        QCOMPARE(stage.value_or(QString()), expectedStage);
        const QString staged = MacUpdater::stagedAppURL().toLocalFile();
        if (expectedStage.isEmpty()) {
            QVERIFY(log.messages().isEmpty());
            // The staged copy is the bundle exactly, and proves itself again; it and the folders
            // staging made are their owner's alone.
            QCOMPARE(refusalOf(staged, offered), QStringLiteral("accepted"));
            QCOMPARE(notOwnerOnly(staged), QStringList());
            QCOMPARE(modeOf(staged + QStringLiteral("/bin/kestrel9")), 0700);
            QCOMPARE(modeOf(MacUpdateInstaller::installDirectory() + QStringLiteral("/staging")), 0700);
            QCOMPARE(modeOf(MacUpdateInstaller::installDirectory()), 0700);
        } else {
            // A refusal logs exactly one message, from the stage that failed, so later stages have
            // not run or have kept quiet.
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
        // The archive is genuine and correctly signed, so the digest alone can be the reason for
        // refusal.
        MacUpdater::Target target = targetFor(archive);
        const QString actual = target.sha256;
        // Has the length and digits of a real digest, so it is refused as a mismatch and not as a
        // missing or malformed value.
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
        // Digests get pasted or read from files in these forms, so case and surrounding white
        // space must not matter.
        const QString expected = decorate == QLatin1String("upper") ? digest.toUpper() : QStringLiteral("  ") + digest + QStringLiteral("\n");
        QCOMPARE(MacUpdateInstaller::verifySHA256(path, expected), std::nullopt);
        // With the white space gone nothing is left, and a missing digest must be an error rather
        // than a check that passes.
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
        // The expected digest comes from a separate program, so computing it adds nothing to this
        // process's own memory.
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {path});
        QVERIFY(sum.waitForFinished(120'000));
        // The tool prints the digest and then the file name, and the digest is the first 64
        // characters.
        const QString expected = QString::fromLatin1(sum.readAllStandardOutput().left(64));

        // The peak only ever rises, so it is reset just before the measured call. Otherwise an
        // earlier, higher peak would hide any growth.
        QVERIFY(resetResidentPeak());
        const qint64 before = residentPeakKiB();
        QCOMPARE(MacUpdateInstaller::verifySHA256(path, expected), std::nullopt);
        const qint64 growthKiB = residentPeakKiB() - before;
        // The limit is 16 MiB, given in KiB, against a file of 200 MiB, so reading the file whole
        // would go far past it.
        QVERIFY2(growthKiB < 16 * 1024, qPrintable(QString::number(growthKiB)));
    }

    void findAppBundle()
    {
        const QString mount = home().path() + QStringLiteral("/mount");
        QDir(mount).removeRecursively();
        // The folders are created with b before a, so finding a.app shows that the choice goes by
        // name and not by age. The hidden one and the one with another ending must be passed over.
        for (const char *folder : {".hidden.app", "b.app", "a.app", "c.bundle"})
            QVERIFY(QDir().mkpath(mount + QLatin1Char('/') + QLatin1String(folder)));
        // Sorts before a.app, but is a plain file and so must not be taken for a bundle.
        QFile plain(mount + QStringLiteral("/0.app"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QCOMPARE(MacUpdater::findAppBundle(mount), std::optional(mount + QStringLiteral("/a.app")));
        QCOMPARE(MacUpdater::findAppBundle(mount + QStringLiteral("/c.bundle")), std::nullopt);
        // A folder that does not exist gives the same empty answer as one without a bundle.
        QCOMPARE(MacUpdater::findAppBundle(mount + QStringLiteral("/absent")), std::nullopt);
    }

    void sweepStaleMounts()
    {
        const QString updates = MacUpdateInstaller::updatesDirectory();
        const QString outside = home().path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(updates + QStringLiteral("/kestrel9-mnt-old/kestrel9.app")));
        // Shares the start of the name but not the whole kestrel9-mnt- prefix, so it must stay.
        QVERIFY(QDir().mkpath(updates + QStringLiteral("/kestrel9-notes")));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/keep")));
        // The name matches the prefix, but the folder behind the link belongs to someone else.
        // Following the link while deleting would take the keep folder with it.
        QVERIFY(QFile::link(outside, updates + QStringLiteral("/kestrel9-mnt-link")));
        LogCapture log;

        MacUpdateInstaller::sweepStaleMounts();

        QVERIFY(!QFileInfo::exists(updates + QStringLiteral("/kestrel9-mnt-old")));
        QVERIFY(QFileInfo::exists(updates + QStringLiteral("/kestrel9-notes")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep")));
        // One message for the one folder that was removed, and none for the link or the notes
        // folder.
        QCOMPARE(log.messages(), QStringList{"⬆️ swept stale update mount " + updates + "/kestrel9-mnt-old"});
        // The updates folder is its owner's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(updates).permissions() & others, QFileDevice::Permissions());
    }

    void removeSwapLeftovers()
    {
        const QString apps = home().path() + QStringLiteral("/apps");
        // Holds the running build, three names that a swap can leave beside it, and an unrelated
        // application that must survive.
        for (const char *name : {"kestrel9.app", ".kestrel9.app.new", ".kestrel9.app.old", "kestrel9.app.old", "other.app"})
            QVERIFY(QDir().mkpath(apps + QLatin1Char('/') + QLatin1String(name)));
        // Leftovers are looked for beside the running bundle, so the test has to say where that
        // is.
        MacUpdateInstaller::setRunningBundleForTesting(apps + QStringLiteral("/kestrel9.app"));
        QVERIFY(QDir().mkpath(MacUpdateInstaller::installDirectory()));
        QFile note(MacUpdateInstaller::installDirectory() + QLatin1Char('/') + SwapHelperScript::failureNoteName);
        QVERIFY(note.open(QIODevice::WriteOnly) && note.write("copying the staged build failed\n") > 0);
        note.close();
        LogCapture log;

        MacUpdateInstaller::removeSwapLeftovers();
        // The second call finds neither folders nor note. It must do no harm and log nothing more.
        MacUpdateInstaller::removeSwapLeftovers();

        // Lifted before the comparisons, since a failing one returns at once and would leave the
        // override in force for later tests.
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
    // Each build that is started appends its name here, so the file shows which builds ran and how
    // often.
    QString marker;
    QString script;
    QProcess parent;
    // Kept in a field because QProcess gives 0 once the process has ended, and one test starts the
    // helper only after that.
    qint64 parentPid = 0;

    // The build's program is a shell script with the build's name in its text. Reading the file
    // tells which build is in place, and running it tells which one was launched. The double
    // quotes keep a marker path with a space and a single quote in one piece.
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
        // Put in front of the existing PATH, so a command in these folders is found before the
        // system's own, while everything else still works.
        if (!pathPrefix.isEmpty())
            environment.insert(QStringLiteral("PATH"), pathPrefix.join(u':') + u':' + environment.value(QStringLiteral("PATH")));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral("/bin/sh"), {script, QString::number(parentPid), staged, dest});
    }

    // Waiting also reaps the process. A killed child that has not been reaped keeps its process
    // number and could still look alive to the helper. Calling this again when it has already
    // ended does nothing.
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
        // The script lies in the Updates folder, which is also where the tests look for its
        // failure note.
        script = root + QStringLiteral("/Updates/") + SwapHelperScript::fileName;
        QVERIFY(makeBuild(staged, "new"));
        QVERIFY(makeBuild(dest, "old"));
        // The number is how often the helper looks for the application before it gives up. At half
        // a second each, 6 makes about three seconds and keeps the tests short.
        QVERIFY(writeExecutable(script, SwapHelperScript::text(6).toUtf8()));
        // Sleeps for ten minutes, far longer than a test takes, so it ends only when the test ends
        // it.
        parent.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(parent.waitForStarted());
        parentPid = parent.processId();
    }

    void cleanup() { finishParent(); }

    void swapsOnlyOnceTheApplicationHasQuit()
    {
        QProcess helper;
        startHelper(helper);
        // The wait that follows lasts 1.2 seconds: long enough for a couple of polls, and well
        // short of the three seconds or so after which the helper gives up.
        QVERIFY(helper.waitForStarted());
        // While the application lives, nothing moves.
        QVERIFY(!helper.waitForFinished(1200));
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("old"));
        QVERIFY(!QFileInfo::exists(marker));

        finishParent();
        QVERIFY(helper.waitForFinished(30'000));
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("new"));
        // The old build stays beside the new one under a hidden name, one of those that
        // removeSwapLeftovers clears away later.
        QVERIFY(contentOf(root + QStringLiteral("/My Apps/.kestrel9.app.old/bin/kestrel9")).contains("old"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/My Apps/.kestrel9.app.new")));
        QVERIFY(!QFileInfo::exists(staged));
        // The launched build runs on its own and may write its marker after the helper has ended,
        // so the check is repeated for a while. The exact text also shows that it was started
        // once.
        QTRY_COMPARE(contentOf(marker), QByteArray("new\n"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName));
    }

    void aFailedRenameRestoresAndRestartsTheOldBuild()
    {
        // An "mv" that fails for the new build only.
        const QString shims = root + QStringLiteral("/shims");
        QVERIFY(QDir().mkpath(shims));
        // Fails when the first argument ends in .new, and otherwise hands over to the real mv, so
        // moving the old build away and back still works. The full path /bin/mv keeps the script
        // from finding itself again through PATH.
        QVERIFY(writeExecutable(shims + QStringLiteral("/mv"),
                                "#!/bin/sh\ncase \"$1\" in *.new) exit 1;; esac\nexec /bin/mv \"$@\"\n"));
        // The application has already quit when the helper starts, so the test goes straight to
        // the swap.
        finishParent();
        QProcess helper;
        startHelper(helper, {shims});
        QVERIFY(helper.waitForFinished(30'000));

        QCOMPARE(helper.exitCode(), 1);
        QVERIFY(contentOf(dest + QStringLiteral("/bin/kestrel9")).contains("old"));
        // The staged build is still there after a failed swap, so the update isn't lost.
        QVERIFY(QFileInfo::exists(staged));
        QCOMPARE(contentOf(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName),
                 QByteArray("moving the new build into place failed; the old build was restored\n"));
        // The user had quit to update, so the restored build has to be started again, exactly
        // once.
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
        // The application never quit, so starting any build would give the user a second copy.
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(contentOf(root + QStringLiteral("/Updates/") + SwapHelperScript::failureNoteName),
                 QByteArray("the application was still running; nothing was swapped\n"));
    }

    void quotingKeepsEveryPathWhole()
    {
        // Holds spaces, both kinds of quote, a variable and a command in backticks. Each of these
        // would be split, dropped or expanded by the shell if the quoting let it through.
        const QString path = QStringLiteral("/a b/it's \"q\" $HOME `x`");
        QProcess shell;
        // printf adds no line break, so the output can be compared as it is. If the path fell
        // apart into several words, printf would repeat its format and join them without the
        // spaces, and the comparison would fail.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + SwapHelperScript::quoted(path)});
        QVERIFY(shell.waitForFinished());
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), path);
    }
};

int main(int argc, char *argv[])
{
    // Sets up the private home before the application object or a test class exists, since the
    // fixture's path is taken from it.
    home();
    QCoreApplication application(argc, argv);
    // The results are combined with OR, so the second class runs even if the first one fails, and
    // a failure in either gives a non-zero exit status.
    int status = 0;
    {
        // The inner block destroys this object and its fixture before the swap tests begin.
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
