#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

// Runs an action when the user closes a window (its close button, the window manager), once the
// close has gone through. The observation ends with this object.
class WindowCloseObserver : public QObject
{
    Q_OBJECT

public:
    explicit WindowCloseObserver(std::function<void()> onClose, QObject *parent = nullptr);
    ~WindowCloseObserver() override;

    void observe(QWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onClose;
    QPointer<QWindow> m_window;
};
