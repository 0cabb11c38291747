#pragma once

#include <QObject>
#include <QQuickWebEngineProfile>
#include <QtQml/qqmlregistration.h>

// The web profiles of the application's two kinds of web view, made here because only this module
// links the web engine: the card profile (HtmlCardSandbox) and the support messenger's
// (SupportMessengerProfile). Each is made once, at its first view, from what its owner gives
// (HtmlCardProfileSource, SupportMessengerProfileSource), handed back to that owner, which decides
// which views may load, and parented to it. Main thread.
class WebViewProfiles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WebViewProfiles(QObject *parent = nullptr);

    // The card profile of `sandbox`: off the record (nothing reaches the disk), every request that
    // would leave the engine blocked, large card documents served, each card measured. Null when
    // `sandbox` is no card profile source or the engine may not run.
    Q_INVOKABLE QQuickWebEngineProfile *card(QObject *sandbox);
    // The support messenger's profile of `owner`: storage and cache in the owner's folders,
    // requests that are not web addresses blocked, the page's message handlers in place. Null when
    // `owner` is no messenger profile source or the engine may not run.
    Q_INVOKABLE QQuickWebEngineProfile *messenger(QObject *owner);
};
