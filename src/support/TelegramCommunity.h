#pragma once

#include <QString>
#include <QUrl>

class Workspace;

// The product's public Telegram community channel: its app link when an installed application
// takes Telegram links, else its page on Telegram's web host in the default browser.
class TelegramCommunity
{
public:
    struct Addresses {
        QString handle;     // the channel's public name
        QString webAddress; // its https page
        // The deployment's (AppConfiguration), read at each call.
        static Addresses fromBuild();
    };

    TelegramCommunity() = delete;

    // "tg://resolve?domain=" and the handle, percent-encoded as a query value; invalid when the
    // handle is empty.
    static QUrl appLink(const QString &handle);

    // Opens the channel the way the desktop can: the app link when an application takes it and the
    // desktop opens it, else the web address. False when nothing opened (a build without the
    // addresses, or a desktop that opens neither).
    static bool open(Workspace &workspace, const Addresses &addresses);
};
