#pragma once

#include "updates/VersionPolicyManager.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Whether the chat view shows the recommended-upgrade banner: while the version policy recommends
// an upgrade and the user has not closed the banner in this process. Once closed it stays away,
// even when a later answer recommends an upgrade again. A view given no policy follows the
// process's own (VersionPolicyManager::shared()), taken when the view is complete.
class UpgradeBannerModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VersionPolicyManager *versionPolicy READ versionPolicyObject WRITE setVersionPolicy NOTIFY versionPolicyChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    // The recommended version; "" when the policy named none (the banner then says only "Update available").
    Q_PROPERTY(QString recommendedVersion READ recommendedVersion NOTIFY changed)

public:
    explicit UpgradeBannerModel(QObject *parent = nullptr);

    VersionPolicyManager &versionPolicy() const;
    VersionPolicyManager *versionPolicyObject() const { return &versionPolicy(); }
    void setVersionPolicy(VersionPolicyManager *policy);

    bool shown() const { return m_shown; }
    QString recommendedVersion() const { return m_recommendedVersion; }

    // The close button: hides the banner for the rest of the process.
    Q_INVOKABLE void dismiss();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void versionPolicyChanged();
    void changed();

private:
    void follow();
    void refresh();

    QPointer<VersionPolicyManager> m_given;
    bool m_complete = false;
    QList<QMetaObject::Connection> m_connections;
    bool m_shown = false;
    QString m_recommendedVersion;
};
