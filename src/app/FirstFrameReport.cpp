#include "app/FirstFrameReport.h"

#include <QQuickWindow>

#include <atomic>
#include <cstring>
#include <memory>
#include <unistd.h>

void FirstFrameReport::watch(QQuickWindow *window)
{
    if (!window || !qEnvironmentVariableIsSet(variable))
        return;
    // frameSwapped comes from the render thread: one write there, no queued hop that would add
    // the main thread's delay to the figure.
    auto reported = std::make_shared<std::atomic_bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported] {
        if (!reported->exchange(true)) {
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
        }
    }, Qt::DirectConnection);
}
