#pragma once

#include <QString>

// A voice note's position or length as the strip shows it: whole seconds (halves rounded away from
// zero, never below 0) as "m:ss", so 65.4 reads "1:05" and 59.5 reads "1:00".
QString formatPlaybackTime(double seconds);
