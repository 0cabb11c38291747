#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ChatViewModel;
class QJSEngine;
class QQmlEngine;
class ShellSession;
class TelemetryManager;
class UserDefaults;

// What the main window, its sessions sidebar and the session menu commands share for the whole
// process: the chat view model and the session they act on, the stored sidebar width,
// the command error the window shows, and the four menu commands (New Session, Rename Session…,
// Next and Previous Session), which act only while the chat screen shows and no modal sheet or
// dialog is up (ModalPresence).
//
// QML sees one instance, the one the application registers with setQmlInstance(). Main thread only.
class SessionsShell : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The sidebar column's width in points, as stored; unclamped (see setSidebarWidth).
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
    // The session's last command error; "" when there is none.
    Q_PROPERTY(QString commandError READ commandErrorText NOTIFY commandErrorChanged)
    Q_PROPERTY(bool hasCommandError READ hasCommandError NOTIFY commandErrorChanged)

public:
    static constexpr double defaultSidebarWidth = 260;
    static constexpr double minimumSidebarWidth = 200;
    static constexpr double maximumSidebarWidth = 460;
    static inline const QString sidebarWidthKey = QStringLiteral("macSidebarWidth");

    struct Dependencies {
        ChatViewModel &chat;
        ShellSession &session;
        // Whether the chat screen shows (routed, and no gate in front of it); the menu commands
        // act only then.
        std::function<bool()> isChatShown;
        TelemetryManager &telemetry;
        UserDefaults &defaults;
    };

    explicit SessionsShell(Dependencies dependencies, QObject *parent = nullptr);
    ~SessionsShell() override;

    static void setQmlInstance(SessionsShell *instance);
    static SessionsShell *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    ChatViewModel &chat() const { return m_deps.chat; }
    ShellSession &session() const { return m_deps.session; }
    TelemetryManager &telemetry() const { return m_deps.telemetry; }

    // The stored width; 260 when none (or no number) is stored. A stored width outside 200 to
    // 460 is used as it is: only a drag clamps.
    double sidebarWidth() const { return m_sidebarWidth; }
    // Stores `width` as given; callers clamp with clampedSidebarWidth.
    void setSidebarWidth(double width);
    static double clampedSidebarWidth(double width);

    QString commandErrorText() const;
    bool hasCommandError() const;
    // The alert's OK and any other dismissal.
    Q_INVOKABLE void clearCommandError();

    // The menu commands. Each does nothing unless the chat screen shows and no modal is up.
    // New Session: asks the plug-in for a session (the session refuses it before the workspace
    // is ready, with its own error text).
    Q_INVOKABLE void newSession();
    // Rename Session…: the sidebar, while one shows, starts renaming the active session.
    Q_INVOKABLE void renameActiveSession();
    // Next / Previous Session. True when the chat screen took the command (also when there is
    // only one session and nothing changes), so the key that asked for it goes no further; false
    // elsewhere and under a modal, where the key goes on to whatever has the focus.
    Q_INVOKABLE bool cycleSession(bool forward);

signals:
    void sidebarWidthChanged();
    void commandErrorChanged();
    // Rename Session… acted: the sidebar starts renaming the active session, if there is one.
    void renameActiveSessionRequested();

private:
    bool commandsAct() const;

    Dependencies m_deps;
    double m_sidebarWidth;
};
