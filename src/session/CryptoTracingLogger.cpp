/*
 * Filters the encryption engine's log lines by keyword and forwards the survivors to the app log.
 * A line is lowercased, dropped if it holds a noise phrase, and otherwise kept only if it holds a
 * topic word; log then also requires verbose logging.
 */
#include "session/CryptoTracingLogger.h"

#include "core/AppLog.h"

#include <QLatin1StringView>

#include <initializer_list>

namespace {

// The needles must be lowercase, since the text is already lowered and contains is case-sensitive
// by default.
bool containsAny(const QString &lowered, std::initializer_list<QLatin1StringView> needles)
{
    for (const QLatin1StringView needle : needles) {
        if (lowered.contains(needle))
            return true;
    }
    return false;
}

} // namespace

bool CryptoTracingLogger::passes(const QString &line)
{
    const QString lowered = line.toLower();
    // Ratchet bookkeeping and timing lines mention sessions on every message; they drown the
    // lines that explain a failure, so they go before any keyword can let them through.
    if (containsAny(lowered, {QLatin1StringView("receiving_chains"), QLatin1StringView("receiverchain"),
                              QLatin1StringView("ratchet_key"),
                              QLatin1StringView("check_sender_trust_requirement"),
                              QLatin1StringView("timer __method_")}))
        return false;
    // These are plain substrings: the stem "wedg" catches both "wedged" and "wedging", and "olm"
    // also matches inside longer words.
    return containsAny(lowered, {QLatin1StringView("olm"), QLatin1StringView("megolm"), QLatin1StringView("session")})
        || containsAny(lowered, {QLatin1StringView("room_key"), QLatin1StringView("room key"),
                                 QLatin1StringView("decrypt"), QLatin1StringView("prekey"),
                                 QLatin1StringView("pre-key"), QLatin1StringView("one-time"),
                                 QLatin1StringView("wedg"), QLatin1StringView("withheld")})
        || containsAny(lowered, {QLatin1StringView("recipient"), QLatin1StringView("should_rotate")})
        || lowered.contains(QLatin1StringView("missing"));
}

void CryptoTracingLogger::log(const QString &line) const
{
    if (passes(line) && AppLog::isVerbose())
        AppLog::debug(QStringLiteral("🦀 ") + line);
}
