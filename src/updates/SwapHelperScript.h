#pragma once

#include <QString>

// The small shell script that installs a staged build once the application has quit: it waits for
// the application's process to end, copies the staged bundle beside the running one, swaps the two
// by renames (the old build kept as a hidden ".old" sibling) and starts the new build. It never
// swaps under a running application; every failure after the application has gone starts the old
// build again and leaves a line in `failureNoteName` that the next start reports.
// Arguments: the application's process id, the staged bundle, the running bundle.
class SwapHelperScript
{
public:
    SwapHelperScript() = delete;

    static inline const QString fileName = QStringLiteral("swap-helper.sh");
    // Written beside the script by a swap that failed.
    static inline const QString failureNoteName = QStringLiteral("last-swap-failure.txt");
    // Checks of the application's process, half a second apart, before the script gives up.
    static constexpr int defaultWaitPolls = 120;

    static QString text(int waitPolls = defaultWaitPolls);

    // `path` as one single-quoted shell word.
    static QString quoted(const QString &path);
};
