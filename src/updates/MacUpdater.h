#pragma once

#include "updates/MacUpdateResponse.h"
#include "updates/MacUpdateTarget.h"
#include "updates/MacUpdaterState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <exception>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class TelemetryManager;

// The application's own updater: it asks the registrar ("/macos-update") whether a newer build
// exists, at start-up, at each activation, on the user's retry and hourly, and takes a newer offer
// into the download pipeline; a forced offer also locks the application behind the forced-update
// screen. It keeps the bookkeeping of the update-ready popup and records the updater's analytics.
//
// Every property announces itself only when its value really changes. Nothing but the versions
// whose popup was shown is persisted; each process starts at `idle`. Main thread only.
class MacUpdater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The process has one, made by the application.")
    Q_PROPERTY(MacUpdaterState state READ state NOTIFY stateChanged)
    // Null until a check has passed the guards.
    Q_PROPERTY(QDateTime lastCheckAt READ lastCheckAtValue NOTIFY lastCheckAtChanged)
    Q_PROPERTY(bool inFlight READ inFlight NOTIFY inFlightChanged)
    Q_PROPERTY(bool hourlyLoopStarted READ hourlyLoopStarted NOTIFY hourlyLoopStartedChanged)
    // Sorted, for a stable order.
    Q_PROPERTY(QStringList popupShownVersions READ popupShownVersionList NOTIFY popupShownVersionsChanged)
    Q_PROPERTY(bool popupDismissedThisSession READ popupDismissedThisSession NOTIFY popupDismissedThisSessionChanged)
    // Empty when absent.
    Q_PROPERTY(QString popupVersion READ popupVersionText NOTIFY popupVersionChanged)
    // The mandatory update being pursued; "" when none (see mandatoryVersion()).
    Q_PROPERTY(QString mandatoryVersion READ mandatoryVersionText NOTIFY mandatoryVersionChanged)

public:
    using State = MacUpdaterState;
    using Response = MacUpdateResponse;
    using WireAction = MacUpdateResponse::WireAction;
    using Target = MacUpdateTarget;
    using TimePoint = std::chrono::system_clock::time_point;
    // Wall-clock time, as the last check's time is kept: a clock set back holds checks off.
    using Clock = std::function<TimePoint()>;
    // Waits between two hourly checks; an interrupted wait may end early.
    using Sleep = std::function<QCoro::Task<>(std::chrono::seconds)>;

    // Where a relaunch into a staged update was asked for.
    enum class InstallSurface { Pill, Popup, ForceScreen };
    Q_ENUM(InstallSurface)

    // What the non-fatal reporter receives when a verification stage fails.
    struct VerificationFailure : std::exception {
        VerificationFailure(QString stage, QString fromVersion, QString toVersion);
        const char *what() const noexcept override { return m_description.constData(); }
        QByteArray m_description;
    };
    // What the non-fatal reporter receives when the swap helper cannot be started.
    struct SwapFailure : std::exception {
        SwapFailure(QString toVersion, QString underlying);
        const char *what() const noexcept override { return m_description.constData(); }
        QByteArray m_description;
    };

    // Fetches a target's artefact and gives the downloaded file's path; throws AppError.
    using Download = std::function<QCoro::Task<QString>(Target)>;
    // Shows a file or folder to the user in the file manager.
    using Reveal = std::function<void(const QString &path)>;

    // A download needs this much free space where it is written (600 MiB).
    static constexpr qint64 downloadFreeSpaceFloor = 629'145'600;
    // A download that receives nothing for this long is given up.
    static constexpr std::chrono::seconds downloadStallBound{60};

    // The least time between the starts of two checks that go ahead.
    static constexpr std::chrono::seconds checkSpacing{60};
    static constexpr std::chrono::seconds hourlyInterval{3600};
    static inline const QString popupShownVersionsKey = QStringLiteral("macUpdate.popupShownVersions");
    // The longest version text an offer may carry.
    static constexpr int maxVersionLength = 64;

    // The process's one instance, over the process's telemetry, the system clock and a sleep that
    // counts suspended time too. Created at first use, never destroyed.
    static MacUpdater &shared();

    MacUpdater(TelemetryManager &telemetry, Clock clock, Sleep sleep, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    std::optional<TimePoint> lastCheckAt() const { return m_lastCheckAt; }
    bool inFlight() const { return m_inFlight; }
    bool hourlyLoopStarted() const { return m_hourlyLoopStarted; }
    const QSet<QString> &popupShownVersions() const { return m_popupShownVersions; }
    bool popupDismissedThisSession() const { return m_popupDismissedThisSession; }
    const std::optional<QString> &popupVersion() const { return m_popupVersion; }
    // The version of the mandatory update being pursued: set by a forced offer (the forced state
    // names it), kept while that update downloads, verifies, waits staged or after it failed (a
    // retry included), and dropped once the registrar no longer demands it (up to date, or an offer
    // that is not forced). The application stays behind its forced-update gate while it is set.
    const std::optional<QString> &mandatoryVersion() const { return m_mandatoryVersion; }

    // One update check. It goes ahead only when no other check is running, the last one that went
    // ahead began at least checkSpacing ago, and no update is on its way (downloading, verifying,
    // ready, or forced unless that forced update failed its verification); otherwise it returns at
    // once, having at most moved lastCheckAt. It returns when the check, and the download pipeline
    // it may have started, are over. Never throws.
    QCoro::Task<> checkForUpdate();

    // Starts the hourly loop, once per updater: a task that waits an hour, then checks, for as long
    // as the updater exists. The loop's checks pass the same guards as any other.
    void startHourlyLoop();

    // Whether the update-ready popup should appear: the update staged and ready is the last
    // non-forced offer, its popup has neither been closed in this process nor shown before.
    Q_INVOKABLE bool shouldShowPopup() const;
    // The popup was closed without relaunching; it stays away for the rest of the process.
    Q_INVOKABLE void dismissPopup();
    // The popup for `version` appeared; remembered across launches.
    Q_INVOKABLE void markPopupShown(const QString &version);
    // Takes the versions whose popup was already shown from the user defaults, keeping those this
    // process has shown meanwhile. The application does so before any update check can run.
    void loadPopupShownVersions();

    // Whether an offer may name `version`: the version also names files the pipeline writes and
    // deletes, and is shown and logged, so only a plain word of ASCII letters, digits and ".+_-",
    // 1 to maxVersionLength characters, without "..", is taken.
    static bool isPlainVersionWord(const QString &version);
    // Whether the artefact of an offer may be fetched from `address`: https with a host, or plain
    // http to this machine once a test has allowed it.
    bool acceptsDownloadAddress(const QUrl &address) const;

    // How long a check waits for the registrar: a minute, unless a test shortened it.
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeoutForTesting(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // Downloads, verifies and stages a target; ends in readyToInstall, forced or failed.
    QCoro::Task<> downloadAndStage(Target target);
    // The artefact of `target` in the private updates folder; throws AppError.
    QCoro::Task<QString> download(Target target);
    // Runs the verification and staging steps on the downloaded artefact (blocking: call it off the
    // main thread); none on success, otherwise the failed stage: "sha256", "team_id" or "notarization".
    static std::optional<QString> verify(const Target &target, const QString &imagePath);
    // Where a verified bundle waits to be installed.
    static QUrl stagedAppURL();
    // The first visible ".app" folder at the top of an unpacked artefact, in name order.
    static std::optional<QString> findAppBundle(const QString &mountPoint);

    // Installs the staged update: swaps it in and restarts when the running build sits directly
    // in the applications folder and that folder is writable; otherwise shows it to the user.
    Q_INVOKABLE void installAndRelaunch(MacUpdater::InstallSurface surface);

    // Lets offers name an artefact served over plain http from a loopback address (a local test server).
    void setAllowsLoopbackHttpForTesting(bool allowed) { m_allowsLoopbackHttp = allowed; }
    // Replaces the artefact download (tests that must not reach the network).
    void setDownloadForTesting(Download download) { m_downloadOverride = std::move(download); }
    void setDownloadStallBoundForTesting(std::chrono::milliseconds bound) { m_downloadStallBound = bound; }
    void setRevealForTesting(Reveal reveal) { m_reveal = std::move(reveal); }
    // Replaces quitting the application after the swap helper started.
    void setTerminateForTesting(std::function<void()> terminate) { m_terminate = std::move(terminate); }
    // Puts the updater where the download pipeline would have left it.
    void setStateForTesting(State state);

signals:
    void stateChanged();
    void lastCheckAtChanged();
    void inFlightChanged();
    void hourlyLoopStartedChanged();
    void popupShownVersionsChanged();
    void popupDismissedThisSessionChanged();
    void popupVersionChanged();
    void mandatoryVersionChanged();

private:
    // A check goes ahead from these states only.
    bool stateAllowsCheck() const;
    // The registrar's answer; none for every kind of failure.
    QCoro::Task<std::optional<Response>> requestUpdate();
    // What an answer leads to: a state to take, or an offer to take. `unusable` is the state an
    // answer that cannot be acted on leaves.
    std::variant<State, Target> decide(const std::optional<Response> &response, const State &unusable) const;
    QCoro::Task<> takeOffer(Target target);
    void finishVerification(const Target &target, const QString &imagePath, const std::optional<QString> &failedStage);
    // Flushes what telemetry holds, then quits the application.
    void terminateForRelaunch();

    template<typename T>
    void assign(T &member, T value, void (MacUpdater::*changed)());
    void setState(State state);

    static QSet<QString> storedPopupShownVersions();
    QDateTime lastCheckAtValue() const;
    QStringList popupShownVersionList() const;
    QString popupVersionText() const { return m_popupVersion.value_or(QString()); }
    QString mandatoryVersionText() const { return m_mandatoryVersion.value_or(QString()); }

    TelemetryManager &m_telemetry;
    Clock m_clock;
    Sleep m_sleep;
    std::chrono::milliseconds m_requestTimeout;
    bool m_allowsLoopbackHttp = false;
    std::chrono::milliseconds m_downloadStallBound = downloadStallBound;
    Download m_downloadOverride;
    QNetworkAccessManager *m_network = nullptr;
    Reveal m_reveal;
    std::function<void()> m_terminate;

    State m_state;
    std::optional<TimePoint> m_lastCheckAt;
    bool m_inFlight = false;
    bool m_hourlyLoopStarted = false;
    QSet<QString> m_popupShownVersions;
    bool m_popupDismissedThisSession = false;
    std::optional<QString> m_popupVersion;
    std::optional<QString> m_mandatoryVersion;
};
