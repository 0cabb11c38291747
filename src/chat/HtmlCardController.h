#pragma once

#include "chat/HtmlCardNavigationPolicy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class HtmlCardSandbox;
class TelemetryManager;

// The decisions of one HTML card view, one per view (HtmlCardBubble): what the view loads and
// whether it may, how its measurements size the panel, when an overflow is reported, which
// navigations happen. The QML view only wires the web view's signals to it.
class HtmlCardController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The key the measured height is remembered under (the message key).
    Q_PROPERTY(QString cacheKey READ cacheKey WRITE setCacheKey NOTIFY cacheKeyChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // The height last measured for this card, or negative when none is known.
    Q_PROPERTY(qreal initialHeight READ initialHeight WRITE setInitialHeight NOTIFY initialHeightChanged)
    // The card's height in points: its initial height (60 without one), then each accepted measurement.
    Q_PROPERTY(qreal height READ height NOTIFY heightChanged)
    // The panel's height: `height` at least 1, at most the shown-height limit.
    Q_PROPERTY(qreal shownHeight READ shownHeight NOTIFY shownHeightChanged)
    // Height of the main screen in points; 0 when there is none (then the limit is 2000).
    Q_PROPERTY(qreal screenHeight READ screenHeight WRITE setScreenHeight NOTIFY screenHeightChanged)
    // Whether the panel shows a web view; false once the view must not or cannot show the card.
    Q_PROPERTY(bool showsContent READ showsContent NOTIFY showsContentChanged)

public:
    explicit HtmlCardController(QObject *parent = nullptr);
    ~HtmlCardController() override;

    static constexpr qreal defaultHeight = 60;
    static constexpr qreal fallbackLimit = 2000;

    QString cacheKey() const { return m_cacheKey; }
    void setCacheKey(const QString &key);
    QString html() const { return m_html; }
    void setHtml(const QString &html);
    qreal initialHeight() const { return m_initialHeight; }
    void setInitialHeight(qreal height);
    qreal height() const { return m_height; }
    qreal shownHeight() const;
    qreal screenHeight() const { return m_screenHeight; }
    void setScreenHeight(qreal height);
    bool showsContent() const;

    // Twice the screen height, or 2000 without a screen: what a card may show, and past which it
    // overflows downwards.
    qreal heightLimit() const;

    // Tests: the sandbox, telemetry and clock (set before the first navigation) this controller uses
    // instead of the process's.
    void setSandbox(HtmlCardSandbox *sandbox);
    void setTelemetry(TelemetryManager *telemetry);
    void setClock(HtmlCardNavigationPolicy::Clock clock);

    // Starts `webView` (a WebEngineView) on the card, once: only when the view is on the card profile.
    Q_INVOKABLE void load(QObject *webView);
    // A line of the view's console; measurement lines carry the sandbox's prefix.
    Q_INVOKABLE void handleConsoleMessage(const QString &message);
    // A measurement as the card's page reported it: {h, sw, cw} or a single number.
    Q_INVOKABLE void handleMeasurement(const QVariant &body);
    Q_INVOKABLE void notePress();
    // The view's navigation and new-window requests (WebEngineRequest), each answered here.
    Q_INVOKABLE void decideNavigation(QObject *request);
    Q_INVOKABLE void decideNewWindow(QObject *request);
    Q_INVOKABLE void rendererTerminated(int status, int exitCode);
    // The view's address changed. The engine moves a page to about:blank without a navigation request,
    // so a card found anywhere but on its own document has ended itself.
    Q_INVOKABLE void noteAddress(const QUrl &address);

    HtmlCardNavigationPolicy::Decision decideNavigation(const QUrl &url, bool linkActivated);
    HtmlCardNavigationPolicy::Decision decideNewWindow(const QUrl &url, bool userInitiated);

signals:
    void cacheKeyChanged();
    void htmlChanged();
    void initialHeightChanged();
    void heightChanged();
    void shownHeightChanged();
    void screenHeightChanged();
    void showsContentChanged();
    // A changed measurement was accepted (the room view model remembers it per card).
    void heightReported(const QString &cacheKey, qreal height);

private:
    struct Reading {
        double h = 0;
        double sw = 0;
        double cw = 0;
    };
    std::optional<Reading> read(const QVariant &body) const;
    void reportOverflow(const Reading &reading);
    void setHeight(qreal height);
    void stopShowing();
    HtmlCardSandbox &sandbox() const;
    TelemetryManager &telemetry() const;

    QString m_cacheKey;
    QString m_html;
    qreal m_initialHeight = -1;
    qreal m_height = defaultHeight;
    qreal m_screenHeight = 0;
    bool m_measured = false;
    bool m_loadStarted = false;
    bool m_failed = false;
    bool m_didReportOverflow = false;
    QUrl m_offeredDocument;
    QUrl m_ownAddress;
    HtmlCardNavigationPolicy m_navigation;
    QPointer<HtmlCardSandbox> m_sandbox;
    TelemetryManager *m_telemetry = nullptr;
};
