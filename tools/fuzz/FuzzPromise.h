#pragma once

// What a fuzz target does when a parser breaks one of its promises: it stops the run, so that
// libFuzzer keeps the input that did it.

#include <QChar>
#include <QString>

#include <cstdio>
#include <cstdlib>

inline void check(bool holds, const char *promise)
{
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

// A pairing code as the registrar takes it: six ASCII digits.
inline bool isSixDigits(const QString &code)
{
    if (code.size() != 6)
        return false;
    for (const QChar digit : code) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return false;
    }
    return true;
}
