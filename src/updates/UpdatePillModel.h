#pragma once

#include "updates/UpdaterViewModel.h"

#include <QString>

// The sidebar's update pill: shown exactly while a staged build waits (readyToInstall with a
// version), whether or not its popup was dismissed; a press relaunches into it (surface pill).
class UpdatePillModel : public UpdaterViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    // The staged version; "" while not shown.
    Q_PROPERTY(QString version READ version NOTIFY changed)

public:
    explicit UpdatePillModel(QObject *parent = nullptr);

    bool shown() const { return !m_version.isEmpty(); }
    QString version() const { return m_version; }

    Q_INVOKABLE void relaunch();

signals:
    void changed();

protected:
    void refresh() override;

private:
    QString m_version;
};
