#pragma once

#include "support/SupportMessengerNavigationPolicy.h"
#include "support/SupportMessengerSettings.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class SupportMessengerProfile;

// The application's side of one support messenger page, made with the window and gone with it: it
// starts the view on the built page, hears the page's two messages ("intercom_unread" with the unread
// count, "intercom_ready" when the messenger shows) and decides where the page may go. The QML window
// only wires the web view's signals here.
class SupportMessengerBridge : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the support messenger window controller")

    Q_PROPERTY(QString source READ source CONSTANT)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    // Whether the window can show the page at all (the web engine may not run in this process).
    Q_PROPERTY(bool engineAvailable READ engineAvailable CONSTANT)
    // The messenger's profile owner (SupportMessengerProfile), from which the web view gets its profile.
    Q_PROPERTY(QObject *profileOwner READ profileOwner CONSTANT)

public:
    SupportMessengerBridge(const QString &source, const SupportMessengerSettings &settings,
                           SupportMessengerProfile &profile, QObject *parent = nullptr);

    QString source() const { return m_source; }
    int unreadCount() const { return m_unreadCount; }
    bool isReady() const { return m_isReady; }
    bool engineAvailable() const;
    QObject *profileOwner() const;

    // Starts `webView` (a WebEngineView) on the built page, once, and only when it is on the messenger
    // profile: elsewhere the page would run without its request block.
    Q_INVOKABLE void load(QObject *webView);
    // A line of the view's console; the page's messages carry the profile's prefix.
    Q_INVOKABLE void handleConsoleMessage(const QString &message);
    // The view's navigation and new-window requests (WebEngineRequest), each answered here.
    Q_INVOKABLE void decideNavigation(QObject *request);
    Q_INVOKABLE void decideNewWindow(QObject *request);

    // A message the page posted to the handler `name`. "intercom_unread" takes an integer body, any
    // other body is ignored; "intercom_ready" counts whatever its body; other names are ignored.
    void handleScriptMessage(const QString &name, const QJsonValue &body);
    // Carries out a decision on `url`: a web address opens in the browser; a refused one is logged
    // by its scheme alone (a link may carry a pairing code) and goes nowhere.
    static void follow(SupportMessengerNavigationPolicy::Decision decision, const QUrl &url);

signals:
    void unreadCountChanged();
    void isReadyChanged();

private:
    QString m_source;
    SupportMessengerSettings m_settings;
    SupportMessengerProfile &m_profile;
    SupportMessengerNavigationPolicy m_navigation;
    int m_unreadCount = 0;
    bool m_isReady = false;
    bool m_loadStarted = false;
};
