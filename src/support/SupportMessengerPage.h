#pragma once

#include "support/SupportMessengerSettings.h"

#include <QString>

// The small page the support messenger window shows: it configures the vendor's messenger with the
// workspace and the reason the window opened, loads the vendor's script, opens the messenger at once
// and reports the unread count and each showing to the window through
// window.webkit.messageHandlers.intercom_unread / intercom_ready.
class SupportMessengerPage
{
public:
    static QString html(const QString &source, const SupportMessengerSettings &settings);

    // `text` as a quoted JavaScript string literal that is safe inside an inline script element:
    // besides JSON's escapes, "/" and "<" are escaped (no "</script>" or "<!--" can form) and so are
    // U+2028 and U+2029 (older engines end a string at them).
    static QString jsStringLiteral(const QString &text);

    SupportMessengerPage() = delete;
};
