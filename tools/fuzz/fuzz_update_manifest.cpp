// Arbitrary bytes into what the updater reads from outside: the registrar's answer to the update
// check, the version texts it compares, and the signed manifest of a downloaded bundle with its
// Ed25519 signature check. Besides crashes, hangs and sanitizer reports, a broken promise (below)
// stops the run.

#include "updates/MacUpdateResponse.h"
#include "updates/UpdateManifest.h"
#include "updates/VersionComparison.h"

#include "FuzzPromise.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

void readAnswer(const QByteArray &body)
{
    const std::optional<MacUpdateResponse> answer = MacUpdateResponse::decode(body);
    if (!answer)
        return;
    if (const std::optional<MacUpdateResponse::WireAction> action = answer->wireAction())
        check(MacUpdateResponse::wireWord(*action) == answer->action, "a known action is its own wire word");
}

void compareVersions(const QByteArray &bytes)
{
    const qsizetype cut = bytes.indexOf('\n');
    const QString left = QString::fromUtf8(bytes.left(cut < 0 ? bytes.size() : cut));
    const QString right = cut < 0 ? QString() : QString::fromUtf8(bytes.mid(cut + 1));
    for (const qint64 component : VersionComparison::components(left))
        check(component >= 0, "a version's numbers are not negative");
    check(VersionComparison::compareVersions(left, left) == std::strong_ordering::equal, "a version equals itself");
    const std::strong_ordering forward = VersionComparison::compareVersions(left, right);
    const std::strong_ordering backward = VersionComparison::compareVersions(right, left);
    check((forward < 0 && backward > 0) || (forward > 0 && backward < 0) || (forward == 0 && backward == 0),
          "comparing the other way round gives the opposite order");
}

void readManifest(const QByteArray &json)
{
    const std::variant<UpdateManifest, QString> parsed = UpdateManifest::parse(json);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        check(!error->isEmpty(), "a refused manifest says why");
        return;
    }
    const UpdateManifest &manifest = std::get<UpdateManifest>(parsed);
    check(!manifest.differenceFrom(manifest), "a manifest matches itself");
    for (qsizetype i = 1; i < manifest.files.size(); ++i)
        check(!(manifest.files[i].path < manifest.files[i - 1].path), "entries are sorted by path");
    // What the manifest says about a bundle survives being written out: the release tooling signs
    // the written form, and the updater compares the tree with the form it reads back.
    const std::variant<UpdateManifest, QString> again = UpdateManifest::parse(manifest.toJson());
    check(std::holds_alternative<UpdateManifest>(again), "a written manifest reads back");
    const UpdateManifest &reread = std::get<UpdateManifest>(again);
    check(reread.teamId == manifest.teamId && reread.version == manifest.version && reread.platform == manifest.platform,
          "a written manifest keeps who, which version and which platform");
    check(!manifest.differenceFrom(reread) && !reread.differenceFrom(manifest), "a written manifest keeps every entry");
}

// The bytes as a key, a signature and the signed message, as a hostile download could have them.
void checkSignature(const QByteArray &bytes)
{
    const QByteArray key = bytes.left(32);
    const QByteArray signature = bytes.mid(32, 64);
    const QByteArray message = bytes.mid(96);
    if (signature.size() < 64)
        check(!UpdateManifest::signatureHolds(message, signature, key), "a short signature never holds");
    else
        UpdateManifest::signatureHolds(message, signature, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    readAnswer(bytes);
    compareVersions(bytes);
    readManifest(bytes);
    checkSignature(bytes);
    return 0;
}
