/*
 * Turns analytics event cases into their text names and lists the cases for callers that walk the
 * whole catalogue. A case's numeric value is its index into a constant table, so the table and the
 * enumeration must keep the same order: swapping two names still compiles but mislabels both
 * events.
 */
#include "telemetry/AnalyticsEvent.h"

#include <array>

namespace {

// Indexed by the case's position in the enumeration.
constexpr std::array<const char *, analyticsEventCount> names = {
    "app_opened",
    "app_closed",
    "pairing_code_submitted",
    "pairing_link_opened",
    "pairing_started",
    "pairing_completed",
    "pairing_failed",
    "message_sent_text",
    "message_sent_image",
    "message_sent_audio",
    "voice_recording_started",
    "voice_recording_finished",
    "voice_recording_failed",
    "settings_opened",
    "telemetry_preference_changed",
    "action_button_recording_triggered",
    "action_button_composer_triggered",
    "add_device_flow_started",
    "legal_consent_accepted",
    "founder_chat_opened",
    "telegram_community_opened",
    "founder_chat_prompt_shown",
    "founder_chat_prompt_action",
    "founder_push_received",
    "install_ref_opened",
    "app_installed",
    "app_reinstalled",
    "device_swapped",
    "account_linked",
    "session_created",
    "session_switched",
    "session_renamed",
    "session_deleted",
    "session_pinned",
    "session_unpinned",
    "session_muted",
    "session_unmuted",
    "disconnect_tapped",
    "full_sync_triggered",
    "notification_displayed",
    "notification_tapped",
    "message_received",
    "help_menu_opened",
    "help_route_selected",
    "help_scan_qr_tapped",
    "help_agent_selected",
    "help_messaging_answered",
    "help_install_command_copied",
    "help_fresh_done",
    "help_step_viewed",
    "add_device_flow_completed",
    "add_device_flow_failed",
    "diagnostic_started",
    "diagnostic_completed",
    "macos_update_offered",
    "macos_update_download_started",
    "macos_update_download_completed",
    "macos_update_verify_failed",
    "macos_update_relaunch_clicked",
    "macos_update_popup_shown",
    "macos_update_popup_dismissed",
    "macos_update_force_shown",
    "macos_update_installed",
    "macos_update_failed",
    "html_card_overflow",
    "onboarding_step_viewed",
    "onboarding_notifications_result",
    "onboarding_completed",
    "onboarding_answer",
    "apns_token_registered",
    "alive",
};

// Alive is the last case, so its value must be 70 while the count is 71. A case added before it
// moves it to 71 and stops the build until analyticsEventCount, and with it the table's size, is
// raised.
static_assert(static_cast<int>(AnalyticsEvent::Alive) == analyticsEventCount - 1,
              "every case needs its name in the table");

} // namespace

QString rawValue(AnalyticsEvent event)
{
    // The bounds-checked at() throws std::out_of_range for a number cast from outside the
    // enumeration, instead of reading past the table.
    return QString::fromLatin1(names.at(static_cast<std::size_t>(event)));
}

const QList<AnalyticsEvent> &allAnalyticsEvents()
{
    // Built once, on the first call, then shared by reference. Casting 0 to 70 reaches every case
    // because none is given an explicit value.
    static const QList<AnalyticsEvent> all = [] {
        QList<AnalyticsEvent> events;
        for (int i = 0; i < analyticsEventCount; ++i)
            events.append(static_cast<AnalyticsEvent>(i));
        return events;
    }();
    return all;
}
