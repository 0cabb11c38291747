// Release tooling: makes update signing keys and signs update bundles.
//   k9_sign_update keygen <private-key-file>      writes a new key (owner-only), prints the public key
//   k9_sign_update sign <bundle> <private-key-file> <team-id> <version> [platform]
// Keys are Base64 of the raw 32 bytes; the public one is what K9_UPDATE_PUBLIC_KEY takes.
#include "UpdateSigner.h"

#include "updates/UpdateTrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

int usage()
{
    QTextStream(stderr) << "usage: k9_sign_update keygen <private-key-file>\n"
                           "       k9_sign_update sign <bundle> <private-key-file> <team-id> <version> [platform]\n";
    return 2;
}

int fail(const QString &message)
{
    QTextStream(stderr) << "k9_sign_update: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("keygen")) {
        const UpdateSigner::KeyPair pair = UpdateSigner::generateKeyPair();
        QFile file(arguments[1]);
        if (pair.privateKey.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(pair.privateKey.toBase64() + '\n') < 0)
            return fail(QStringLiteral("cannot write a new key to ") + arguments[1]);
        QTextStream(stdout) << pair.publicKey.toBase64() << '\n';
        return 0;
    }
    if ((arguments.size() == 5 || arguments.size() == 6) && arguments[0] == QLatin1String("sign")) {
        QFile file(arguments[2]);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + arguments[2]);
        const QByteArray privateKey = QByteArray::fromBase64(file.readAll().trimmed());
        const QString platform = arguments.size() == 6 ? arguments[5] : UpdateTrust::platform();
        if (const std::optional<QString> error = UpdateSigner::signBundle(arguments[1], arguments[3], arguments[4], platform, privateKey))
            return fail(*error);
        return 0;
    }
    return usage();
}
