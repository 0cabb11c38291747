// Arbitrary bytes as a link the application is opened with (by the desktop, a second launch or a
// web page): the pairing-link grammar that finds a pairing code in it, and the add-device link
// that carries a code the other way. Besides crashes, hangs and sanitizer reports, a broken promise
// (below) stops the run.

#include "app/PairingLink.h"
#include "gateway/MatrixPairing.h"

#include "FuzzPromise.h"

#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void readLink(const QString &text)
{
    for (const QUrl &url : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl::fromUserInput(text)}) {
        const std::optional<QString> code = PairingLink::pairingCode(url);
        check(!PairingLink::linkSource(url).isEmpty(), "every link has a source word");
        if (!code)
            continue;
        // What the link pairs with is what the code entry submits: six digits, never less.
        check(isSixDigits(MatrixPairing::normalizePairingCode(*code)), "a link's code submits as six digits");
        check(PairingLink::pairingCode(url, {}) == code || !PairingLink::isAppScheme(url),
              "the app's own scheme needs no pairing host");
    }
}

// The add-device link made of any text reads back as that text when it is a code: nothing in a
// code can end its value or add to the link.
void writeLink(const QString &text)
{
    const std::optional<QString> code = PairingLink::pairingCode(QUrl(PairingLink::addDeviceLink(text)));
    if (isSixDigits(text))
        check(code == text, "a six-digit code reads back from its link");
    if (code)
        check(code->size() <= text.size(), "a link's code comes from the text it was made of");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    readLink(text);
    writeLink(text);
    return 0;
}
