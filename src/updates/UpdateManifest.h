#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The signed description of an update bundle: who made it, which version for which platform, and
// every file in it (path, type, size, SHA-256, mode, symlink target). The bundle carries it as
// "CodeSignature/manifest.json" with a detached Ed25519 signature over its exact bytes in
// "CodeSignature/manifest.sig". A bundle is genuine when the signature holds and its tree equals
// the manifest: no file extra, missing or changed.
class UpdateManifest
{
public:
    struct Entry {
        QString path; // relative, "/"-separated
        QString type; // "file", "dir", "symlink" or "other" (never acceptable)
        qint64 size = 0;
        QString sha256; // files only, lower-case hex
        QString mode;   // permission bits as four octal digits, e.g. "0755"
        QString target; // symlinks only

        bool operator==(const Entry &) const = default;
    };

    static inline const QString signatureFolder = QStringLiteral("CodeSignature");
    static inline const QString manifestPath = QStringLiteral("CodeSignature/manifest.json");
    static inline const QString signaturePath = QStringLiteral("CodeSignature/manifest.sig");
    // A larger manifest is not read: no real bundle comes near it.
    static constexpr qint64 maxManifestBytes = 16 * 1024 * 1024;

    QString teamId;
    QString version;
    QString platform;
    // Sorted by path.
    QList<Entry> files;

    // Walks the bundle at `bundlePath` without following symlinks: every entry but the manifest, its
    // signature and their folder. The error text names the entry that could not be read.
    static std::variant<UpdateManifest, QString> describe(const QString &bundlePath);
    // Reads a manifest's JSON; the error text says what is wrong with it.
    static std::variant<UpdateManifest, QString> parse(const QByteArray &json);
    QByteArray toJson() const;

    // The first difference between what a bundle holds (`actual`) and this manifest, or none:
    // "extra file: p", "missing file: p" or "changed file: p". Modes are compared by their owner's
    // bits: a bundle is unpacked, staged and installed for its owner alone.
    std::optional<QString> differenceFrom(const UpdateManifest &actual) const;

    // The target exactly as the symlink at `path` holds it (QFile::symLinkTarget resolves it).
    static std::optional<QString> linkTarget(const QString &path);

    // Whether `signature` is the Ed25519 signature of `message` under the raw 32-byte `publicKey`.
    static bool signatureHolds(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);
};
