/*
 * Describes a bundle as a list of entries and finds the first place where two such lists differ.
 * describe() builds the list from disk, while parse() and toJson() move it in and out of JSON.
 * differenceFrom() is called on the expected manifest and given the one found on disk; it relies
 * on both being sorted by path, which describe() and parse() see to. signatureHolds() checks an
 * Ed25519 signature over raw bytes and is not called by parse(), so a caller has to combine the
 * two.
 */
#include "updates/UpdateManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <sys/stat.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

QString typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("file");
    if (S_ISDIR(mode))
        return QStringLiteral("dir");
    if (S_ISLNK(mode))
        return QStringLiteral("symlink");
    // Devices, fifos and sockets are not an error here; they stay in the list, so the comparison
    // can report them.
    return QStringLiteral("other");
}

std::optional<QString> fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file piece by piece, so a large one is not held in memory whole; false means it
    // could not be read to its end.
    if (!hash.addData(&file))
        return std::nullopt;
    // toHex() writes lower-case letters and differenceFrom() compares the text as it is, so a
    // manifest's digest has to be lower-case as well.
    return QString::fromLatin1(hash.result().toHex());
}

// A path inside the bundle: relative, no empty, "." or ".." component.
bool isPlainRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // This split keeps empty parts, so "a//b" and "a/" are refused just like "a/../b".
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// Unpacked and staged bundles keep only their owner's permission bits (folders 0700, a 0755
// program 0700, a 0644 file 0600), and the application narrows its folders at start: a mode
// matches when its owner's bits do. Set-id and writable-by-others bits are refused separately.
bool sameOwnerBits(const QString &signedMode, const QString &actualMode)
{
    bool signedOk = false;
    bool actualOk = false;
    // Both are read as octal. 0755 and 0700 match, since both keep 0700, while 0500 and 0700
    // differ in the owner's write bit. Text that is not a number matches nothing.
    const int expected = signedMode.toInt(&signedOk, 8);
    const int actual = actualMode.toInt(&actualOk, 8);
    return signedOk && actualOk && (expected & 0700) == (actual & 0700);
}

// A mode as the manifest writes it: an octal number. An entry without one could never match.
bool isOctalMode(const QString &mode)
{
    bool ok = false;
    // toInt() has to run before `ok` is read, so the order of the two tests matters. A failed
    // conversion returns 0, which would pass the first test alone; a negative number converts but
    // fails it.
    return mode.toInt(&ok, 8) >= 0 && ok;
}

} // namespace

std::variant<UpdateManifest, QString> UpdateManifest::describe(const QString &bundlePath)
{
    UpdateManifest manifest;
    const QDir bundle(bundlePath);
    QDirIterator entries(bundlePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString absolute = entries.next();
        const QString relative = bundle.relativeFilePath(absolute);
        // A manifest cannot contain its own digest or that of a signature made over it. Only these
        // exact paths are left out, so another file placed beside them is still listed.
        if (relative == signatureFolder || relative == manifestPath || relative == signaturePath)
            continue;
        struct stat info {};
        // lstat describes a symlink itself, so it is listed as a link and not as what it points
        // to.
        if (::lstat(QFile::encodeName(absolute).constData(), &info) != 0)
            return QStringLiteral("unreadable entry: ") + relative;
        Entry entry;
        entry.path = relative;
        entry.type = typeOf(info.st_mode);
        // Drops the file type and writes at least four octal digits, such as 0755, or 4755 with
        // the set-user-id bit.
        entry.mode = QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if (entry.type == QLatin1String("file")) {
            entry.size = info.st_size;
            const std::optional<QString> digest = fileDigest(absolute);
            if (!digest)
                return QStringLiteral("unreadable file: ") + relative;
            entry.sha256 = *digest;
        } else if (entry.type == QLatin1String("symlink")) {
            const std::optional<QString> target = linkTarget(absolute);
            if (!target)
                return QStringLiteral("unreadable link: ") + relative;
            entry.target = *target;
        }
        manifest.files.append(entry);
    }
    // The iterator promises no order, so the list is sorted here, by the same comparison that
    // parse() and differenceFrom() use.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return manifest;
}

std::variant<UpdateManifest, QString> UpdateManifest::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("manifest is not a JSON object");
    const QJsonObject object = document.object();
    UpdateManifest manifest;
    const QJsonValue teamId = object.value(QLatin1String("team_id"));
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue platform = object.value(QLatin1String("platform"));
    const QJsonValue files = object.value(QLatin1String("files"));
    // A missing key gives an undefined value, which fails these tests too, so absent and wrongly
    // typed fields end the same way.
    if (!teamId.isString() || !version.isString() || !platform.isString() || !files.isArray())
        return QStringLiteral("manifest lacks team_id, version, platform or files");
    manifest.teamId = teamId.toString();
    manifest.version = version.toString();
    manifest.platform = platform.toString();
    for (const QJsonValue &value : files.toArray()) {
        // The conversions here yield empty values on a wrong type instead of failing, so an
        // element that is not an object ends up with an empty path and is refused below. Size,
        // digest and target are not checked here; differenceFrom() compares them.
        const QJsonObject file = value.toObject();
        Entry entry;
        entry.path = file.value(QLatin1String("path")).toString();
        entry.type = file.value(QLatin1String("type")).toString();
        entry.mode = file.value(QLatin1String("mode")).toString();
        entry.size = file.value(QLatin1String("size")).toInteger(0);
        entry.sha256 = file.value(QLatin1String("sha256")).toString();
        entry.target = file.value(QLatin1String("target")).toString();
        if (!isPlainRelativePath(entry.path) || entry.type.isEmpty() || !isOctalMode(entry.mode))
            return QStringLiteral("manifest entry with a bad path, type or mode");
        manifest.files.append(entry);
    }
    // The order in the JSON does not matter to the caller, because the list is put into path order
    // here.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return manifest;
}

QByteArray UpdateManifest::toJson() const
{
    QJsonArray entries;
    for (const Entry &entry : files) {
        QJsonObject file{{QStringLiteral("path"), entry.path},
                         {QStringLiteral("type"), entry.type},
                         {QStringLiteral("mode"), entry.mode}};
        // Fields that do not apply to the type are left out; parse() reads them back as 0 or empty
        // text.
        if (entry.type == QLatin1String("file")) {
            file.insert(QStringLiteral("size"), entry.size);
            file.insert(QStringLiteral("sha256"), entry.sha256);
        } else if (entry.type == QLatin1String("symlink")) {
            file.insert(QStringLiteral("target"), entry.target);
        }
        entries.append(file);
    }
    const QJsonObject object{{QStringLiteral("team_id"), teamId},
                             {QStringLiteral("version"), version},
                             {QStringLiteral("platform"), platform},
                             {QStringLiteral("files"), entries}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<QString> UpdateManifest::differenceFrom(const UpdateManifest &actual) const
{
    // Both lists are sorted by path: one merge pass finds the first difference.
    qsizetype signedIndex = 0;
    qsizetype actualIndex = 0;
    while (signedIndex < files.size() || actualIndex < actual.files.size()) {
        if (signedIndex == files.size())
            return QStringLiteral("extra file: ") + actual.files[actualIndex].path;
        if (actualIndex == actual.files.size())
            return QStringLiteral("missing file: ") + files[signedIndex].path;
        const Entry &expected = files[signedIndex];
        const Entry &found = actual.files[actualIndex];
        // The smaller path is the one the other list lacks. With a, c expected and a, b, c found,
        // the second round compares c with b and reports b as extra.
        if (expected.path < found.path)
            return QStringLiteral("missing file: ") + expected.path;
        if (found.path < expected.path)
            return QStringLiteral("extra file: ") + found.path;
        // Size and digest count only for files, and the target only for symlinks; a folder needs
        // just the same type and owner bits.
        if (expected.type != found.type || !sameOwnerBits(expected.mode, found.mode)
            || (expected.type == QLatin1String("file") && (expected.size != found.size || expected.sha256 != found.sha256))
            || (expected.type == QLatin1String("symlink") && expected.target != found.target))
            return QStringLiteral("changed file: ") + expected.path;
        ++signedIndex;
        ++actualIndex;
    }
    return std::nullopt;
}

std::optional<QString> UpdateManifest::linkTarget(const QString &path)
{
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // A target that fills the whole buffer may have been cut by readlink, so it is treated as
    // unreadable.
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    return QFile::decodeName(buffer.left(length));
}

bool UpdateManifest::signatureHolds(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // A raw Ed25519 public key has 32 bytes and a signature 64. The call below is told to read 32
    // bytes whatever the array holds, so a shorter key must not get that far.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()), 32),
        &EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL accepts no
    // separate digest for it.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Takes the whole message in one call, as OpenSSL has no piecewise verification for plain
    // Ed25519. Only 1 means the signature matches; 0 and negative results both count as a refusal.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
        == 1;
}
