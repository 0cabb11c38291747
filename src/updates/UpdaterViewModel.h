#pragma once

#include "updates/MacUpdater.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

// What the update views share: the updater they follow. A view that is given none follows the
// process's own (MacUpdater::shared()), taken when the view is complete so that a view handed its
// updater never makes the process's one; tests hand in one of their own. The subclass recomputes
// what it shows in refresh(), which runs whenever the updater or one of the signals it follows
// changes.
class UpdaterViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(MacUpdater *updater READ updaterObject WRITE setUpdater NOTIFY updaterChanged)

public:
    explicit UpdaterViewModel(QObject *parent = nullptr);

    // The updater followed: the one given, else the process's own.
    MacUpdater &updater() const;
    MacUpdater *updaterObject() const { return &updater(); }
    void setUpdater(MacUpdater *updater);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void updaterChanged();

protected:
    // Connects `signal` of the updater followed to refresh(), also after the updater is replaced.
    void followUpdaterSignal(void (MacUpdater::*signal)());
    virtual void refresh() = 0;

private:
    void connectUpdater();

    QPointer<MacUpdater> m_given;
    // Without a given updater, the process's own is followed from here on.
    bool m_complete = false;
    QList<void (MacUpdater::*)()> m_followed;
    QList<QMetaObject::Connection> m_connections;
};
