#pragma once

#include <QObject>
#include <QString>

// What the web views module (Kestrel9.WebViews, which alone links the web engine and is loaded at
// the first web view) asks of the application to make the support messenger's profile: whether it
// may, where the profile keeps its storage and cache, and the script that gives the page its message
// handlers. The module finds this interface on the SupportMessengerProfile it is handed
// (qobject_cast), so it calls into the application without linking it. Main thread.
class SupportMessengerProfileSource
{
public:
    virtual ~SupportMessengerProfileSource() = default;

    virtual bool mayMakeMessengerProfile() const = 0;
    // The messenger profile made before, or null.
    virtual QObject *messengerProfile() const = 0;
    // The profile just made for the messenger: views on it are the ones that get to load the page.
    virtual void adoptMessengerProfile(QObject *profile) = 0;
    // The profile's name and its owner-only folders for storage and cache, made when asked for.
    virtual QString messengerStorageName() const = 0;
    virtual QString messengerStoragePath() const = 0;
    virtual QString messengerCachePath() const = 0;
    // Run in the page's own world before its scripts.
    virtual QString messengerHandlerScript() const = 0;
};

Q_DECLARE_INTERFACE(SupportMessengerProfileSource, "kestrel9.SupportMessengerProfileSource/1")
