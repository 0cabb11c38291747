#pragma once

#include "updates/UpdaterViewModel.h"

#include <QString>

// What the force-update controls of the upgrade-required screen show for the updater's state, and
// their two actions. A mandatory update that failed its verification offers the retry, as any
// failure does, rather than progress that will never come.
class ForceUpdateControlsModel : public UpdaterViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    // The version "Update Now" installs; "" unless the content is UpdateNow.
    Q_PROPERTY(QString version READ version NOTIFY contentChanged)

public:
    enum class Content { Progress, UpdateNow, Retry };
    Q_ENUM(Content)

    explicit ForceUpdateControlsModel(QObject *parent = nullptr);

    Content content() const { return m_content; }
    QString version() const { return m_version; }

    // "Update Now": relaunches into the staged build (surface forceScreen).
    Q_INVOKABLE void updateNow();
    // "Retry": starts an update check, which keeps its own guards (one at a time, one a minute).
    Q_INVOKABLE void retry();

signals:
    void contentChanged();

protected:
    void refresh() override;

private:
    Content m_content = Content::Progress;
    QString m_version;
};
