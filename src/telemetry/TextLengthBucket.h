#pragma once

#include <QString>

// The coarse length class that text-message events carry instead of the text:
// "1_20", "21_80", "81_300", or "301_plus" (which also covers the empty text).
// Length is counted in user-perceived characters, so "é" written as e plus a combining
// accent, or a family emoji joined by zero-width joiners, counts once.
QString textLengthBucket(const QString &text);
