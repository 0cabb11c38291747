#pragma once

#include "support/SupportMessengerProfileSource.h"

#include <QObject>
#include <QPointer>
#include <QString>

// The web profile of the support messenger, one per process and apart from every other web view: it
// keeps the vendor's cookies and storage (so the conversation continues at the next opening) in a
// folder of its own, blocks requests that are not web addresses (SupportMessengerRequestRule), and
// gives the page the two message handlers its script posts to. The web views module makes the
// profile when the window first shows the page, from what this object gives it
// (SupportMessengerProfileSource). Main thread.
class SupportMessengerProfile : public QObject, public SupportMessengerProfileSource
{
    Q_OBJECT
    Q_INTERFACES(SupportMessengerProfileSource)

public:
    static inline const QString storageName = QStringLiteral("support-messenger");

    // The process's profile owner; the web engine may run when HtmlCardSandbox says so.
    static SupportMessengerProfile &shared();

    SupportMessengerProfile(bool engineAvailable, QObject *parent);

    bool isAvailable() const { return m_available; }
    // Made by the web views module when the page first shows, a child of this object; null before,
    // and always when the engine is not available.
    QObject *profile() const { return m_profile; }
    // Whether `view` (a WebEngineView) shows its pages through this profile.
    bool guards(const QObject *view) const;

    // What the page's messages start with on the view's console: a token of this process, so the
    // page's own console lines are never read as messages.
    QString messagePrefix() const { return m_messagePrefix; }
    // Gives the page window.webkit.messageHandlers, whose posts become prefixed console lines.
    QString handlerScript() const;

    // SupportMessengerProfileSource
    bool mayMakeMessengerProfile() const override { return m_available; }
    QObject *messengerProfile() const override { return m_profile; }
    void adoptMessengerProfile(QObject *profile) override;
    QString messengerStorageName() const override { return storageName; }
    QString messengerStoragePath() const override;
    QString messengerCachePath() const override;
    QString messengerHandlerScript() const override { return handlerScript(); }

private:
    bool m_available = false;
    QString m_messagePrefix;
    QPointer<QObject> m_profile;
};
