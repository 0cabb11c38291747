#pragma once

#include "app/SessionsShell.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// Ctrl+Tab and Ctrl+Shift+Tab cycle through the sessions from anywhere in the application, also
// while a text field has the keyboard focus: an application-wide event filter sees each key press
// before the window and its focused item do. Tab with Control (other modifiers held too do not
// matter) goes forward; with Shift, or as Backtab, backward. When the cycle callback takes the key
// it goes no further; otherwise it passes on untouched, like every other key.
//
// The filter is installed while this object exists (the window's root holds one). Main thread only.
class SessionKeyShortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // Set from QML: the shell's cycleSession becomes the callback.
    Q_PROPERTY(SessionsShell *shell READ shell WRITE setShell NOTIFY shellChanged)

public:
    // Returns whether it took the key.
    using CycleCallback = std::function<bool(bool forward)>;

    explicit SessionKeyShortcuts(QObject *parent = nullptr);
    ~SessionKeyShortcuts() override;

    SessionsShell *shell() const { return m_shell; }
    void setShell(SessionsShell *shell);
    void setOnCycle(CycleCallback onCycle) { m_onCycle = std::move(onCycle); }

    // Whether the key press is a cycling one, and in which direction.
    static std::optional<bool> cycleDirection(int key, Qt::KeyboardModifiers modifiers);

signals:
    void shellChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<SessionsShell> m_shell;
    CycleCallback m_onCycle;
};
