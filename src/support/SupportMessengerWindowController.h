#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <memory>

class QQmlEngine;
class SupportMessengerBridge;
class TelemetryManager;
class WindowCloseObserver;

// The support messenger's one window ("Chat with team"): opened on request, brought forward while it
// is open, and built anew (window, web view, page and bridge) after the user closes it. Main thread.
class SupportMessengerWindowController : public QObject
{
    Q_OBJECT

public:
    static inline const QString requestedNotification = QStringLiteral("kestrel9.IntercomMacWebMessengerRequested");
    static constexpr int width = 460;
    static constexpr int height = 640;
    static constexpr int minimumWidth = 380;
    static constexpr int minimumHeight = 480;

    // The process's controller, made at first use.
    static SupportMessengerWindowController &shared();

    explicit SupportMessengerWindowController(QObject *parent = nullptr);
    ~SupportMessengerWindowController() override;

    // Opens the messenger for `source` (why it was opened): records "founder_chat_opened", presents the
    // window and posts requestedNotification with {"source"}.
    void openSupportMessenger(const QString &source);
    // Brings the open window forward (its page and source stay as they are), or builds a new one for
    // `source`.
    void present(const QString &source);

    // The open window and its bridge; null while none is open.
    QQuickWindow *window() const { return m_window; }
    SupportMessengerBridge *bridge() const;

    // Tests: the telemetry this controller records through instead of the process's (null restores it).
    void setTelemetry(TelemetryManager *telemetry) { m_telemetry = telemetry; }

private:
    QQmlEngine &engine();
    void forgetWindow();

    QPointer<QQuickWindow> m_window;
    std::unique_ptr<WindowCloseObserver> m_closeObserver;
    QQmlEngine *m_engine = nullptr;
    TelemetryManager *m_telemetry = nullptr;
};
