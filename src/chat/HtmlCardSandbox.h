#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQuickWebEngineProfile>
#include <QString>
#include <QtQml/qqmlregistration.h>

class HtmlCardDocumentScheme;
class HtmlCardRequestInterceptor;
class QJSEngine;
class QQmlEngine;

// The web engine side of HTML cards, one per process: whether the engine may run at all, and the
// card profile every card view uses. The profile is off the record (nothing reaches the disk), its
// interceptor blocks every request that would leave the engine, it serves large card documents,
// and it carries the script that measures each card. Main thread only.
class HtmlCardSandbox : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool available READ isAvailable CONSTANT)
    // The card profile, typed as an object for QML: the module does not declare the engine's types.
    Q_PROPERTY(QObject *profile READ profileObject CONSTANT)

public:
    // Chromium's sandbox refuses to run as root and then ends the whole process. The engine may
    // start unless this process is root and the environment leaves the sandbox on; the sandbox is
    // never turned off here.
    static bool engineMayStart(bool runningAsRoot, bool sandboxDisabledVariableSet, const QByteArray &chromiumFlags);

    // Called once before the application object exists: decides from this process and its
    // environment whether the engine may start and, when it may, registers the card document scheme,
    // keeps peer connections off UDP and initialises the engine. A process that never calls it shows
    // no card.
    static void prepareBeforeApplication();

    // The process's instance, also the QML singleton of every engine. When the engine may not start,
    // its creation says why in the log, once.
    static HtmlCardSandbox &shared();
    static HtmlCardSandbox *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // Tests: the instance shared() returns from now on, or null for the process's own.
    static void overrideForTesting(HtmlCardSandbox *sandbox);

    // No default argument: QML would rather construct its own instance than ask create().
    HtmlCardSandbox(bool engineAvailable, QObject *parent);

    bool isAvailable() const { return m_available; }
    // Created at first use, a child of this object (views using it must go first); null when the
    // engine is not available.
    QQuickWebEngineProfile *profile();
    QObject *profileObject() { return profile(); }
    // Whether `view` (a WebEngineView) shows its pages through this sandbox's profile.
    bool guards(const QObject *view) const;

    HtmlCardDocumentScheme *documents() const { return m_documents; }

    // What a card's measurement messages start with on the view's console: a token the page cannot
    // know, so the page's own console lines are never read as measurements.
    QString measurementPrefix() const { return m_measurementPrefix; }

private:
    QString measurementScript() const;

    bool m_available = false;
    QString m_measurementPrefix;
    QPointer<QQuickWebEngineProfile> m_profile;
    HtmlCardRequestInterceptor *m_interceptor = nullptr;
    HtmlCardDocumentScheme *m_documents = nullptr;
};
