#pragma once

#include <QList>
#include <QString>

// The closed catalogue of analytics events. Every event the client records is one of these
// cases; its raw value is the name the analytics client receives and the message of the
// crash-report breadcrumb. The order is that of the catalogue.
enum class AnalyticsEvent {
    AppOpened,
    AppClosed,
    PairingCodeSubmitted,
    PairingLinkOpened,
    PairingStarted,
    PairingCompleted,
    PairingFailed,
    MessageSentText,
    MessageSentImage,
    MessageSentAudio,
    VoiceRecordingStarted,
    VoiceRecordingFinished,
    VoiceRecordingFailed,
    SettingsOpened,
    TelemetryPreferenceChanged,
    ActionButtonRecordingTriggered,
    ActionButtonComposerTriggered,
    AddDeviceFlowStarted,
    LegalConsentAccepted,
    FounderChatOpened,
    TelegramCommunityOpened,
    FounderChatPromptShown,
    FounderChatPromptAction,
    FounderPushReceived,
    InstallRefOpened,
    AppInstalled,
    AppReinstalled,
    DeviceSwapped,
    AccountLinked,
    SessionCreated,
    SessionSwitched,
    SessionRenamed,
    SessionDeleted,
    SessionPinned,
    SessionUnpinned,
    SessionMuted,
    SessionUnmuted,
    DisconnectTapped,
    FullSyncTriggered,
    NotificationDisplayed,
    NotificationTapped,
    MessageReceived,
    HelpMenuOpened,
    HelpRouteSelected,
    HelpScanQrTapped,
    HelpAgentSelected,
    HelpMessagingAnswered,
    HelpInstallCommandCopied,
    HelpFreshDone,
    HelpStepViewed,
    AddDeviceFlowCompleted,
    AddDeviceFlowFailed,
    DiagnosticStarted,
    DiagnosticCompleted,
    MacosUpdateOffered,
    MacosUpdateDownloadStarted,
    MacosUpdateDownloadCompleted,
    MacosUpdateVerifyFailed,
    MacosUpdateRelaunchClicked,
    MacosUpdatePopupShown,
    MacosUpdatePopupDismissed,
    MacosUpdateForceShown,
    MacosUpdateInstalled,
    MacosUpdateFailed,
    HtmlCardOverflow,
    OnboardingStepViewed,
    OnboardingNotificationsResult,
    OnboardingCompleted,
    OnboardingAnswer,
    ApnsTokenRegistered,
    Alive,
};

inline constexpr int analyticsEventCount = 71;

QString rawValue(AnalyticsEvent event);

// Every case, in catalogue order.
const QList<AnalyticsEvent> &allAnalyticsEvents();
