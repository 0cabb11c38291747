#include "support/WindowCloseObserver.h"

#include <QEvent>
#include <QTimer>

WindowCloseObserver::WindowCloseObserver(std::function<void()> onClose, QObject *parent)
    : QObject(parent)
    , m_onClose(std::move(onClose))
{
}

WindowCloseObserver::~WindowCloseObserver()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowCloseObserver::observe(QWindow *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool WindowCloseObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // After the window has handled the close itself (a handler may still refuse it).
        QTimer::singleShot(0, this, [this] {
            // A copy: the action may end this observer.
            const std::function<void()> onClose = m_onClose;
            if (m_window && !m_window->isVisible() && onClose)
                onClose();
        });
    }
    return QObject::eventFilter(watched, event);
}
