#pragma once

#include <QString>

// The encryption engine's log sink. The engine is chatty at the level its key problems show up
// at, so only lines about keys, sessions and decryption reach the log, at DEBUG, as "🦀 <line>".
// Stateless: may be called from any engine thread at once.
class CryptoTracingLogger
{
public:
    void log(const QString &line) const;

    // Whether `line` is one worth keeping (case-insensitive).
    static bool passes(const QString &line);
};
