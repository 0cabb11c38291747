#pragma once

#include <QString>
#include <QUrl>

// What the support messenger's page needs from the deployment: the vendor workspace it talks to, the
// vendor's API and script hosts, and the address the built page is shown under (the product website's
// root, so the vendor sees a known origin).
struct SupportMessengerSettings {
    QString workspaceId;
    QString apiBase;
    QString widgetBase;
    QUrl pageBaseURL;

    // The values this build was configured with (K9_MESSENGER_*), or what the configuration override
    // of a test or development build gives instead.
    static SupportMessengerSettings fromBuild();
};
