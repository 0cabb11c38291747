#pragma once

#include <QString>

// The elapsed time of a recording as its bar shows it, "m:ss.hh": whole minutes, seconds and
// hundredths, each truncated (never rounded), never below 0. 75.678 reads "1:15.67".
QString formatRecordingTime(double seconds);
