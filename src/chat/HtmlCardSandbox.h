#pragma once

#include "chat/HtmlCardDocumentScheme.h"
#include "chat/HtmlCardProfileSource.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

// The web engine side of HTML cards, one per process: whether the engine may run at all, and the
// card profile every card view uses. The profile is off the record (nothing reaches the disk), its
// interceptor blocks every request that would leave the engine, it serves large card documents,
// and it carries the script that measures each card. The engine is not loaded with the
// application: the web views module makes the profile when the first card shows, from what this
// object gives it (HtmlCardProfileSource). Main thread only.
class HtmlCardSandbox : public QObject, public HtmlCardProfileSource
{
    Q_OBJECT
    Q_INTERFACES(HtmlCardProfileSource)
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool available READ isAvailable CONSTANT)

public:
    // Chromium's sandbox refuses to run as root and then ends the whole process. The engine may
    // start unless this process is root and the environment leaves the sandbox on; the sandbox is
    // never turned off here.
    static bool engineMayStart(bool runningAsRoot, bool sandboxDisabledVariableSet, const QByteArray &chromiumFlags);

    // Called once before the application object exists: decides from this process and its
    // environment whether the engine may start and, when it may, keeps peer connections off UDP,
    // keeps the engine off the GPU and sets up what it needs of the application before it exists,
    // without loading the engine. A process that never calls it shows no card.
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
    // Made by the web views module at the first card, a child of this object (views using it must
    // go first); null before, and always when the engine is not available.
    QObject *profile() const { return m_profile; }
    // Whether `view` (a WebEngineView) shows its pages through this sandbox's profile.
    bool guards(const QObject *view) const;

    HtmlCardDocumentScheme *documents() const { return m_documents.get(); }

    // What a card's measurement messages start with on the view's console: a token the page cannot
    // know, so the page's own console lines are never read as measurements.
    QString measurementPrefix() const { return m_measurementPrefix; }
    // The script the card profile runs in every card: it reports the body's size behind the prefix.
    QString measurementScript() const;

    // HtmlCardProfileSource
    bool mayMakeCardProfile() const override { return m_available; }
    QObject *cardProfile() const override { return m_profile; }
    void adoptCardProfile(QObject *profile) override;
    QString cardGuardScript() const override;
    QString cardMeasurementScript() const override { return measurementScript(); }
    std::optional<QByteArray> takeCardDocument(const QUrl &address, const QByteArray &method) override;

private:
    bool m_available = false;
    QString m_measurementPrefix;
    QPointer<QObject> m_profile;
    std::unique_ptr<HtmlCardDocumentScheme> m_documents = std::make_unique<HtmlCardDocumentScheme>();
};
