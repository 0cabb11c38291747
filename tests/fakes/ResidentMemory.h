#pragma once

#include <QtGlobal>

// Peak resident memory of this process in KiB, from the kernel's count; -1 when unavailable.
qint64 residentPeakKiB();

// Starts counting the peak afresh from what the process holds now. Memory freed earlier is handed
// back first, so that using it again counts as growth.
bool resetResidentPeak();
