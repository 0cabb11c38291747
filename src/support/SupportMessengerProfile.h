#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWebEngineProfile>
#include <QString>

// The web profile of the support messenger, one per process and apart from every other web view: it
// keeps the vendor's cookies and storage (so the conversation continues at the next opening) in a
// folder of its own, blocks requests that are not web addresses, and gives the page the two message
// handlers its script posts to. Main thread.
class SupportMessengerProfile : public QObject
{
    Q_OBJECT

public:
    static inline const QString storageName = QStringLiteral("support-messenger");

    // The process's profile owner; the web engine may run when HtmlCardSandbox says so.
    static SupportMessengerProfile &shared();

    SupportMessengerProfile(bool engineAvailable, QObject *parent);

    bool isAvailable() const { return m_available; }
    // Made at first use; null when the engine is not available.
    QQuickWebEngineProfile *profile();
    // Whether `view` (a WebEngineView) shows its pages through this profile.
    bool guards(const QObject *view) const;

    // What the page's messages start with on the view's console: a token of this process, so the
    // page's own console lines are never read as messages.
    QString messagePrefix() const { return m_messagePrefix; }

private:
    QString handlerScript() const;

    bool m_available = false;
    QString m_messagePrefix;
    QPointer<QQuickWebEngineProfile> m_profile;
};
