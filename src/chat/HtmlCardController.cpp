/*
 * Loads one card's HTML into a sandboxed web view, sizes the card from what its page reports and
 * answers its navigations. load takes the document once, so the html and the sandbox have to be
 * set before it. Sizes come back as console messages and pass through handleConsoleMessage, read
 * and handleMeasurement, which sets the height and may report an overflow. Any failure ends in
 * stopShowing, after which showsContent stays false for the life of the controller.
 */
#include "chat/HtmlCardController.h"

#include "chat/ExternalLinks.h"
#include "chat/HtmlCardDocument.h"
#include "chat/HtmlCardDocumentScheme.h"
#include "chat/HtmlCardSandbox.h"
#include "chat/WebEngineRequest.h"
#include "core/AppLog.h"
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/TelemetryManager.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Whole points for the log, truncated towards zero; values are finite and not negative here, and
// anything past the 64-bit range is written as its end.
QString integer(double value)
{
    // Just under the top of qint64 (about 9.22e18): converting a double beyond that range is
    // undefined in C++.
    constexpr double largest = 9.2e18;
    return QString::number(qint64(std::min(value, largest)));
}

// A number as the page sent it; a boolean, text or anything else is not one.
std::optional<double> number(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// Each bound belongs to the upper range: 399.5 is in "200_399", 400 in "400_559".
QString heightBucket(double h)
{
    if (h < 200)
        return QStringLiteral("0_199");
    if (h < 400)
        return QStringLiteral("200_399");
    if (h < 560)
        return QStringLiteral("400_559");
    return QStringLiteral("560_plus");
}

} // namespace

HtmlCardController::HtmlCardController(QObject *parent)
    : QObject(parent)
{
    // Without a screen the height keeps its initial value; heightLimit uses fallbackLimit when
    // that is not positive.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_screenHeight = screen->geometry().height();
}

HtmlCardController::~HtmlCardController()
{
    // A large card's document its view never asked for stays with the scheme otherwise.
    if (!m_offeredDocument.isEmpty() && m_sandbox && m_sandbox->documents())
        m_sandbox->documents()->withdraw(m_offeredDocument);
}

void HtmlCardController::setCacheKey(const QString &key)
{
    if (key == m_cacheKey)
        return;
    m_cacheKey = key;
    emit cacheKeyChanged();
}

void HtmlCardController::setHtml(const QString &html)
{
    // A view shows the document it was started on; a changed document needs a view of its own.
    if (html == m_html)
        return;
    m_html = html;
    emit htmlChanged();
}

void HtmlCardController::setInitialHeight(qreal height)
{
    if (height == m_initialHeight)
        return;
    m_initialHeight = height;
    emit initialHeightChanged();
    // Once the page has reported a height of its own, a new initial height no longer moves the
    // card. NaN, infinite and negative values give the default.
    if (!m_measured)
        setHeight(std::isfinite(height) && height >= 0 ? height : defaultHeight);
}

void HtmlCardController::setHeight(qreal height)
{
    if (height == m_height)
        return;
    // The shown height is clamped, so it can stay put while the raw one moves. On a screen 900
    // high the limit is 1800, and going from 2000 to 2500 emits only heightChanged.
    const qreal shown = shownHeight();
    m_height = height;
    emit heightChanged();
    if (shownHeight() != shown)
        emit shownHeightChanged();
}

qreal HtmlCardController::heightLimit() const
{
    return m_screenHeight > 0 ? 2 * m_screenHeight : fallbackLimit;
}

qreal HtmlCardController::shownHeight() const
{
    return std::min(std::max<qreal>(1, m_height), heightLimit());
}

void HtmlCardController::setScreenHeight(qreal height)
{
    if (height == m_screenHeight)
        return;
    const qreal shown = shownHeight();
    m_screenHeight = height;
    emit screenHeightChanged();
    if (shownHeight() != shown)
        emit shownHeightChanged();
}

bool HtmlCardController::showsContent() const
{
    return !m_failed && sandbox().isAvailable();
}

void HtmlCardController::setSandbox(HtmlCardSandbox *sandbox)
{
    // Null stands for the shared sandbox. Either may be unavailable, so visibility is compared
    // before and after the switch.
    const bool shown = showsContent();
    m_sandbox = sandbox;
    if (showsContent() != shown)
        emit showsContentChanged();
}

void HtmlCardController::setTelemetry(TelemetryManager *telemetry)
{
    m_telemetry = telemetry;
}

void HtmlCardController::setClock(HtmlCardNavigationPolicy::Clock clock)
{
    // Replaces the whole policy, so a press noted earlier is lost with the old one.
    m_navigation = HtmlCardNavigationPolicy(std::move(clock));
}

HtmlCardSandbox &HtmlCardController::sandbox() const
{
    return m_sandbox ? *m_sandbox : HtmlCardSandbox::shared();
}

TelemetryManager &HtmlCardController::telemetry() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

// Signals only when content was showing, so a second failure is silent.
void HtmlCardController::stopShowing()
{
    const bool shown = showsContent();
    m_failed = true;
    if (shown)
        emit showsContentChanged();
}

void HtmlCardController::load(QObject *webView)
{
    // A null view does not use up the single attempt.
    if (m_loadStarted || !webView)
        return;
    m_loadStarted = true;
    // Pins the shared sandbox in the member because the destructor withdraws an unclaimed document
    // only through m_sandbox.
    if (!m_sandbox)
        m_sandbox = &HtmlCardSandbox::shared();

    // Fail closed: a view that is not on the card profile has no block in place and loads nothing.
    if (!sandbox().isAvailable() || !sandbox().guards(webView)) {
        AppLog::info(QStringLiteral("🃏 html card not loaded: its view is not on the card profile"));
        stopShowing();
        return;
    }

    const QString document = HtmlCardDocument::prepare(m_html);
    bool started = false;
    // Qt WebEngine's loadHtml passes the page on as a data URL, which has a size limit. A longer
    // document is offered to the scheme instead and the view is pointed at the address it returns,
    // which is kept for the destructor.
    if (HtmlCardDocument::fitsInDataUrl(document)) {
        started = QMetaObject::invokeMethod(webView, "loadHtml", Q_ARG(QString, document), Q_ARG(QUrl, QUrl()));
    } else {
        m_offeredDocument = sandbox().documents()->offer(document);
        AppLog::info(QStringLiteral("🃏 html card served by its own address (%1 characters)").arg(m_html.size()));
        started = webView->setProperty("url", m_offeredDocument);
    }
    // False when the view has no invokable loadHtml with these arguments, or no declared url
    // property: setProperty returns false for a name the class does not declare.
    if (!started) {
        AppLog::info(QStringLiteral("🃏 html card not loaded: its view took no document"));
        stopShowing();
    }
}

void HtmlCardController::handleConsoleMessage(const QString &message)
{
    const QString prefix = sandbox().measurementPrefix();
    // The page's ordinary console output arrives here too; only messages with the sandbox's prefix
    // are measurements.
    if (!message.startsWith(prefix))
        return;
    const QJsonDocument body = QJsonDocument::fromJson(QStringView(message).mid(prefix.size()).toUtf8());
    // Malformed JSON gives a null document and is dropped, as is an array.
    if (body.isObject())
        handleMeasurement(body.object().toVariantMap());
}

// Accepts a map or a bare number. In a map, cw must be above zero while a missing h or sw counts
// as 0: h 300, sw 640, cw 600 gives exactly those values. A bare number is a height with both
// widths 0, which rules out a sideways overflow later.
std::optional<HtmlCardController::Reading> HtmlCardController::read(const QVariant &body) const
{
    if (body.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = body.toMap();
        Reading reading;
        reading.h = number(map.value(QStringLiteral("h"))).value_or(0);
        reading.sw = number(map.value(QStringLiteral("sw"))).value_or(0);
        const std::optional<double> cw = number(map.value(QStringLiteral("cw")));
        // Written as a negated comparison so that NaN is turned away too.
        if (!cw || !(*cw > 0)) {
            // The height has not been checked yet and may be infinite or negative, hence the test
            // and the clamp before the conversion to qint64.
            if (std::isfinite(reading.h) && AppLog::isVerbose())
                AppLog::debug(QStringLiteral("🃏 html card ignoring zero-width measurement (h=%1 cw=0)")
                                  .arg(QString::number(qint64(std::clamp(reading.h, -9.2e18, 9.2e18)))));
            return std::nullopt;
        }
        reading.cw = *cw;
        return reading;
    }
    if (const std::optional<double> h = number(body))
        return Reading{*h, 0, 0};
    return std::nullopt;
}

void HtmlCardController::handleMeasurement(const QVariant &body)
{
    const std::optional<Reading> reading = read(body);
    if (!reading)
        return;
    // The page decides these numbers; one that is not a size at all changes nothing.
    for (double value : {reading->h, reading->sw, reading->cw}) {
        // One bad value drops the whole reading, so h 300 with sw -1 changes nothing. integer and
        // heightBucket below rely on this check.
        if (!std::isfinite(value) || value < 0) {
            if (AppLog::isVerbose())
                AppLog::debug(QStringLiteral("🃏 html card ignoring a measurement that is not a size"));
            return;
        }
    }

    AppLog::info(QStringLiteral("🃏 html card reported height=%1").arg(integer(reading->h)));
    reportOverflow(*reading);

    // An overflow neither clips nor changes the height; the panel's limit bounds what is shown.
    if (reading->h > 0 && std::abs(reading->h - m_height) > 0.5) {
        // Reached only when the height moves by more than half a point: from 300, a report of
        // 300.4 is ignored and 301 is taken. From here on setInitialHeight leaves the height
        // alone.
        m_measured = true;
        setHeight(reading->h);
        // Passes on the page's own figure, which may lie above heightLimit.
        emit heightReported(m_cacheKey, reading->h);
    }
}

void HtmlCardController::reportOverflow(const Reading &reading)
{
    // One point of slack absorbs rounding: with cw 600, an sw of 601 fits and 602 overflows.
    const bool sideways = reading.cw > 0 && reading.sw > reading.cw + 1;
    const bool downwards = reading.h > heightLimit();
    if ((!sideways && !downwards) || m_didReportOverflow)
        return;
    // One report per controller: after a horizontal overflow, a later vertical one is not tracked.
    m_didReportOverflow = true;
    const QString axis = sideways && downwards ? QStringLiteral("both")
        : sideways                             ? QStringLiteral("horizontal")
                                               : QStringLiteral("vertical");
    AppLog::info(QStringLiteral("🃏 html card OVERFLOW axis=%1 h=%2 sw=%3 cw=%4")
                     .arg(axis, integer(reading.h), integer(reading.sw), integer(reading.cw)));
    telemetry().track(AnalyticsEvent::HtmlCardOverflow,
                      {{QStringLiteral("axis"), axis}, {QStringLiteral("height_bucket"), heightBucket(reading.h)}});
}

void HtmlCardController::notePress()
{
    m_navigation.notePress();
}

// Opens the link itself when the policy says so, leaving the caller only to let the view proceed
// or not. ExternalLinks checks the address again and may still decline it.
HtmlCardNavigationPolicy::Decision HtmlCardController::decideNavigation(const QUrl &url, bool linkActivated)
{
    const HtmlCardNavigationPolicy::Decision decision = m_navigation.decideNavigation(url, linkActivated);
    if (decision == HtmlCardNavigationPolicy::Decision::OpenExternally)
        ExternalLinks::open(url);
    return decision;
}

HtmlCardNavigationPolicy::Decision HtmlCardController::decideNewWindow(const QUrl &url, bool userInitiated)
{
    const HtmlCardNavigationPolicy::Decision decision = m_navigation.decideNewWindow(url, userInitiated);
    if (decision == HtmlCardNavigationPolicy::Decision::OpenExternally)
        ExternalLinks::open(url);
    return decision;
}

void HtmlCardController::decideNavigation(QObject *request)
{
    if (!request)
        return;
    // The engine goes ahead with a request left undecided, so each one is answered.
    const auto decision = decideNavigation(WebEngineRequest::url(request), WebEngineRequest::isLinkClick(request));
    // OpenExternally is answered with a refusal as well, since the link was already handed over
    // and the card must stay on its document.
    WebEngineRequest::answer(request, decision == HtmlCardNavigationPolicy::Decision::Allow);
}

void HtmlCardController::decideNewWindow(QObject *request)
{
    // A request nobody opens a view for comes to nothing.
    if (request)
        decideNewWindow(WebEngineRequest::requestedUrl(request), WebEngineRequest::isUserInitiated(request));
}

void HtmlCardController::noteAddress(const QUrl &address)
{
    // The card's own document is the first address of the kinds it is loaded from; the view starts
    // out on an empty address. A fragment is the same document.
    const QUrl document = address.adjusted(QUrl::RemoveFragment);
    // The empty start address matches neither scheme and is passed over. The first data or
    // card-scheme address is remembered; the same address with "#part" added still equals it
    // below, while a different one hides the card.
    if (m_ownAddress.isEmpty()) {
        const QString scheme = document.scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String(HtmlCardDocumentScheme::name))
            m_ownAddress = document;
        return;
    }
    // Once the card is hidden, further address changes are neither logged nor acted on.
    if (document == m_ownAddress || !showsContent())
        return;
    AppLog::info(QStringLiteral("🃏 html card left its document; the card shows empty"));
    stopShowing();
}

// Status and exit code only go to the log; however the renderer ended, the card is hidden and not
// loaded again.
void HtmlCardController::rendererTerminated(int status, int exitCode)
{
    AppLog::info(QStringLiteral("🃏 html card renderer ended status=%1 code=%2; the card shows empty")
                     .arg(status)
                     .arg(exitCode));
    stopShowing();
}
