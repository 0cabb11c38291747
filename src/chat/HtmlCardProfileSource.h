#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// What the web views module (Kestrel9.WebViews, which alone links the web engine and is loaded at
// the first card) asks of the application to make the card profile: whether it may, the script
// that measures cards, and each large card's document. The module finds this interface on the
// HtmlCardSandbox it is handed (qobject_cast), so it calls into the application without linking
// it. Main thread.
class HtmlCardProfileSource
{
public:
    virtual ~HtmlCardProfileSource() = default;

    virtual bool mayMakeCardProfile() const = 0;
    // The card profile made before, or null.
    virtual QObject *cardProfile() const = 0;
    // The profile just made for cards: views on it are the ones that get to load a card.
    virtual void adoptCardProfile(QObject *profile) = 0;
    // Run as each document of a card (its own and every frame's) is created, in the page's world:
    // it takes the peer-connection constructors away before the card's scripts can reach them.
    virtual QString cardGuardScript() const = 0;
    // Run after each card's document is parsed, in a world of its own.
    virtual QString cardMeasurementScript() const = 0;
    // The document behind a request on the card document scheme, handed out once; none for an
    // address or method that asks for anything else.
    virtual std::optional<QByteArray> takeCardDocument(const QUrl &address, const QByteArray &method) = 0;
};

Q_DECLARE_INTERFACE(HtmlCardProfileSource, "kestrel9.HtmlCardProfileSource/1")
