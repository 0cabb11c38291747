/*
 * Decides when to ask for an update, what the answer means and what the user is shown.
 * checkForUpdate() passes its gates, sends the request, and lets decide() turn the answer into
 * either a new State or a Target; a Target goes on through takeOffer() to downloading and staging.
 * The in-flight flag covers that whole path, so checks do not overlap. Observable fields change
 * through assign(), which emits their signals. The coroutines may outlive the updater, so the
 * object is checked again after a wait before its members are used.
 */
#include "updates/MacUpdater.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/EndpointPolicy.h"
#include "core/TaskHandle.h"
#include "gateway/MatrixEnvironment.h"
#include "gateway/RegistrarRequest.h"
#include "platform/BootClock.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdateInstaller.h"
#include "updates/VersionComparison.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString toVersionKey = QStringLiteral("to_version");

QCoro::Task<> sleepCountingSuspend(std::chrono::seconds delay)
{
    // An hour of wall time, a night's suspend included, rather than an hour of being awake.
    co_await BootClock::sleep(delay);
}

} // namespace

MacUpdater &MacUpdater::shared()
{
    // Created on first use and never deleted, so its destructor does not run while the rest of the
    // program is being torn down at exit.
    static MacUpdater *const instance
        = new MacUpdater(TelemetryManager::shared(), [] { return std::chrono::system_clock::now(); },
                         &sleepCountingSuspend);
    return *instance;
}

MacUpdater::MacUpdater(TelemetryManager &telemetry, Clock clock, Sleep sleep, QObject *parent)
    : QObject(parent)
    , m_telemetry(telemetry)
    , m_clock(std::move(clock))
    , m_sleep(std::move(sleep))
    , m_requestTimeout(RegistrarRequest::defaultTimeout)
{
}

// Emits only when the value really changes, and stores it first, so a slot that runs during the
// signal already reads the new value.
template<typename T>
void MacUpdater::assign(T &member, T value, void (MacUpdater::*changed)())
{
    if (member == value)
        return;
    member = std::move(value);
    emit(this->*changed)();
}

// The mandatory version is updated before the state, so a listener to stateChanged finds the two
// in agreement. Kinds not named here, such as Checking, Downloading or Failed, leave it as it was;
// that is how a forced update is remembered while it is retried.
void MacUpdater::setState(State state)
{
    // The forced state names the mandatory update; being up to date (or knowing nothing) ends it.
    if (state.kind == State::Kind::Forced)
        assign(m_mandatoryVersion, std::optional(state.version), &MacUpdater::mandatoryVersionChanged);
    else if (state.kind == State::Kind::UpToDate || state.kind == State::Kind::Idle)
        assign(m_mandatoryVersion, std::optional<QString>(), &MacUpdater::mandatoryVersionChanged);
    assign(m_state, std::move(state), &MacUpdater::stateChanged);
}

void MacUpdater::setStateForTesting(State state)
{
    setState(std::move(state));
}

// Three gates come first: no check in flight, enough time since the last one, and a state that
// permits it. A call stopped by any of them returns quietly.
QCoro::Task<> MacUpdater::checkForUpdate()
{
    if (m_inFlight)
        co_return;
    // A negative interval (the clock was set back) is less than the spacing too.
    const TimePoint now = m_clock();
    if (m_lastCheckAt && now - *m_lastCheckAt < checkSpacing)
        co_return;
    // No co_await stands between the test of this flag and setting it, so a second call cannot
    // slip in between on the same thread.
    assign(m_inFlight, true, &MacUpdater::inFlightChanged);
    // Recorded before the state is asked, so a check that the state turns away starts a new
    // spacing too.
    assign(m_lastCheckAt, std::optional(now), &MacUpdater::lastCheckAtChanged);
    if (!stateAllowsCheck()) {
        assign(m_inFlight, false, &MacUpdater::inFlightChanged);
        co_return;
    }

    // A mandatory update that failed keeps its gate while it is asked about again, and an answer
    // that cannot be acted on leaves it where it was, still offering the retry.
    const State unusable = m_mandatoryVersion ? m_state : State::idle();
    // This changes m_state, so the state to fall back on had to be copied before it. After a
    // mandatory update that ended in Failed, the state goes to Checking and an unusable answer
    // brings back that same Failed.
    setState(m_state.kind == State::Kind::Forced ? State::forced(m_state.version) : State::checking());
    // The state has just ruled out a download, a verification or a staged update, so what is found
    // on disk is left from earlier work.
    MacUpdateInstaller::sweepStaleMounts();
    MacUpdateInstaller::removeSwapLeftovers();

    // The updater can be destroyed during either wait below. Past each co_await, self has to be
    // tested before a member is used.
    const QPointer<MacUpdater> self(this);
    const std::optional<Response> response = co_await requestUpdate();
    if (!self)
        co_return;
    std::variant<State, Target> outcome = decide(response, unusable);
    if (State *state = std::get_if<State>(&outcome))
        setState(std::move(*state));
    else
        co_await takeOffer(std::move(std::get<Target>(outcome)));
    // Reached only after takeOffer() has finished its download and staging, so the flag stays set
    // for all of that time.
    if (self)
        assign(m_inFlight, false, &MacUpdater::inFlightChanged);
}

bool MacUpdater::stateAllowsCheck() const
{
    switch (m_state.kind) {
    case State::Kind::Idle:
    case State::Kind::Checking:
    case State::Kind::UpToDate:
    case State::Kind::Failed:
        return true;
    case State::Kind::Forced:
        // A forced update that has not failed verification is still being worked on; only a failed
        // one may be asked about again.
        return m_state.verificationFailed;
    case State::Kind::Downloading:
    case State::Kind::Verifying:
    case State::Kind::ReadyToInstall:
        return false;
    }
    return false;
}

// A missing address, a failed request, a status other than 200 and an undecodable body all give
// none, and decide() treats them alike. Members are read only before the wait; after it the
// coroutine uses its local reply alone, so it does not depend on the updater still existing.
QCoro::Task<std::optional<MacUpdater::Response>> MacUpdater::requestUpdate()
{
    const std::optional<QUrl> address = RegistrarRequest::address(MatrixEnvironment::registrarBaseURL(),
                                                                  QStringLiteral("/macos-update"));
    if (!address)
        co_return std::nullopt;
    const QJsonObject body = RegistrarRequest::clientFields(m_telemetry.analyticsDistinctId());
    RegistrarRequest::Reply reply;
    try {
        reply = co_await RegistrarRequest::postJson(*address, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                                    m_requestTimeout);
    } catch (...) {
        co_return std::nullopt; // the request went with the application
    }
    if (reply.status != 200)
        co_return std::nullopt;
    co_return Response::decode(reply.body);
}

// Changes nothing itself: it returns either the state to enter or the offer to take. `unusable` is
// the caller's fallback for an answer that cannot be acted on.
std::variant<MacUpdater::State, MacUpdater::Target> MacUpdater::decide(const std::optional<Response> &response,
                                                                       const State &unusable) const
{
    if (!response)
        return unusable;
    const std::optional<WireAction> action = response->wireAction();
    if (!action)
        return unusable;
    if (*action == WireAction::Ok)
        return State::upToDate();

    // An offer is acted on only when it is complete and safe to act on; anything less is no offer.
    if (!response->version || !isPlainVersionWord(*response->version) || !response->dmgURL
        || !response->sha256 || response->sha256->isEmpty())
        return unusable;
    // Strict mode makes a malformed address invalid instead of repairing it, and
    // acceptsDownloadAddress() then refuses it.
    const QUrl dmgURL(*response->dmgURL, QUrl::StrictMode);
    if (!acceptsDownloadAddress(dmgURL))
        return unusable;

    const QString running = currentAppVersion();
    // An offer of the version already running counts as up to date, which also ends a mandatory
    // update, because setState() clears the mandatory version for that state.
    if (VersionComparison::compareVersions(*response->version, running) <= 0) {
        AppLog::info(QStringLiteral("⬆️ /macos-update offered %1 ≤ current %2 — ignored").arg(*response->version, running));
        return State::upToDate();
    }
    return Target{*response->version, dmgURL, *response->sha256, *action, running};
}

QCoro::Task<> MacUpdater::takeOffer(Target target)
{
    m_telemetry.track(AnalyticsEvent::MacosUpdateOffered, {{toVersionKey, target.version},
                                                           {QStringLiteral("from_version"), target.fromVersion},
                                                           {QStringLiteral("action"), Response::wireWord(target.action)}});
    if (target.action == WireAction::ForceUpgrade) {
        setState(State::forced(target.version));
        m_telemetry.track(AnalyticsEvent::MacosUpdateForceShown, {{toVersionKey, target.version}});
    } else {
        // Only a non-forced update raises the popup; the forced one has its own screen.
        assign(m_popupVersion, std::optional(target.version), &MacUpdater::popupVersionChanged);
        // Needed here because neither Checking nor a retained Forced state clears it: an optional
        // offer that follows a mandatory one has to lift the gate itself.
        assign(m_mandatoryVersion, std::optional<QString>(), &MacUpdater::mandatoryVersionChanged);
    }
    // The target is moved away, so everything above that reads it has to come first.
    co_await downloadAndStage(std::move(target));
}

void MacUpdater::startHourlyLoop()
{
    if (m_hourlyLoopStarted)
        return;
    assign(m_hourlyLoopStarted, true, &MacUpdater::hourlyLoopStartedChanged);
    // Nobody keeps the handle: the loop ends with the updater (after the wait it is in), not before.
    TaskHandle::start("MacUpdater.hourlyLoop", [updater = QPointer<MacUpdater>(this), sleep = m_sleep](CancelToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            // The wait comes first, so the loop's first check runs one interval after the start.
            // It uses the captured copy of the sleep function and so needs nothing from the
            // updater while waiting.
            co_await sleep(hourlyInterval);
            if (!updater)
                co_return;
            // The check is awaited with any download it leads to, so the next interval begins only
            // when that work is over.
            co_await updater->checkForUpdate();
        }
    });
}

// The popup waits until the very version it was raised for is staged, and stays hidden once that
// version was shown or the popup was dismissed.
bool MacUpdater::shouldShowPopup() const
{
    return m_state.kind == State::Kind::ReadyToInstall && m_popupVersion == m_state.version
        && !m_popupDismissedThisSession && !m_popupShownVersions.contains(m_state.version);
}

void MacUpdater::dismissPopup()
{
    // The flag is not tied to a version: while it is set, shouldShowPopup() is false for a newer
    // update as well.
    assign(m_popupDismissedThisSession, true, &MacUpdater::popupDismissedThisSessionChanged);
    if (m_popupVersion)
        m_telemetry.track(AnalyticsEvent::MacosUpdatePopupDismissed, {{toVersionKey, *m_popupVersion}});
}

void MacUpdater::markPopupShown(const QString &version)
{
    if (m_popupShownVersions.contains(version))
        return;
    // What is stored joins in: a version an earlier launch showed is neither written away nor new.
    QSet<QString> shown = m_popupShownVersions + storedPopupShownVersions();
    const bool shownBefore = shown.contains(version);
    shown.insert(version);
    // With 1.1 in memory and 1.0 and 1.2 stored, marking 1.2 leaves all three in memory and stops
    // below, with no write and no event. Marking 1.3 goes on to store all four.
    assign(m_popupShownVersions, std::move(shown), &MacUpdater::popupShownVersionsChanged);
    if (shownBefore)
        return;
    // popupShownVersionList() reads the member, so the member must already hold the new version at
    // this point.
    UserDefaults::standard().setValue(popupShownVersionsKey, popupShownVersionList());
    m_telemetry.track(AnalyticsEvent::MacosUpdatePopupShown, {{toVersionKey, version}});
}

void MacUpdater::loadPopupShownVersions()
{
    assign(m_popupShownVersions, m_popupShownVersions + storedPopupShownVersions(),
           &MacUpdater::popupShownVersionsChanged);
}

QSet<QString> MacUpdater::storedPopupShownVersions()
{
    const QStringList stored = UserDefaults::standard().stringList(popupShownVersionsKey).value_or(QStringList());
    return QSet<QString>(stored.cbegin(), stored.cend());
}

// The pattern must match the whole text, so an empty word, a slash or a space is refused.
// "1.2.0-rc.1" passes; "1..2" is made of permitted characters but falls to the separate test for
// two dots in a row.
bool MacUpdater::isPlainVersionWord(const QString &version)
{
    static const QRegularExpression word(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z.+_-]{1,%1}").arg(maxVersionLength)));
    return word.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

bool MacUpdater::acceptsDownloadAddress(const QUrl &address) const
{
    if (!address.isValid() || address.host().isEmpty())
        return false;
    if (address.scheme() == QLatin1String("https"))
        return true;
    // An address without https is taken only if this updater permits it and the endpoint policy
    // accepts the host as well.
    return m_allowsLoopbackHttp && EndpointPolicy::isPrivateEnough(address);
}

QDateTime MacUpdater::lastCheckAtValue() const
{
    // Before the first check the result is an invalid QDateTime, which callers can tell from a
    // real time with isValid().
    if (!m_lastCheckAt)
        return {};
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(m_lastCheckAt->time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch.count(), Qt::UTC);
}

QStringList MacUpdater::popupShownVersionList() const
{
    QStringList versions(m_popupShownVersions.cbegin(), m_popupShownVersions.cend());
    // A QSet has no fixed order, so sorting gives the same list for the same versions. The order
    // is that of text: "1.10" comes before "1.9".
    versions.sort();
    return versions;
}
