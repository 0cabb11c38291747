#pragma once

#include <QString>

// Values that peers depend on: each is spelled once here, and none may change without them.

// The platform this client names itself to the gateway (which routes on it) and in analytics; the
// gateway and the plug-in know the desktop client by this word, so a Linux build sends it too.
inline const QString clientPlatform = QStringLiteral("macos");

// The Matrix device name a pairing gives this client's device; the plug-in shows it to the user.
inline const QString clientDeviceName = QStringLiteral("kestrel9 Mac");

// The bundle identifier used when the build carries none: the gateway's and the pusher's "app_id"
// and the name of the data folder of Matrix state are made from it.
inline const QString fallbackBundleIdentifier = QStringLiteral("com.brisklab.kestrelmb");

// The body key under which registrar calls (the version policy and the update check) carry the
// analytics distinct id; the registrar joins their requests to the analytics person by it.
inline const QString analyticsDistinctIdKey = QStringLiteral("distinct_id");

// The platform word of the onboarding answers posted to the registrar: "ios", not `clientPlatform`, because
// the answers the registrar already holds from this client are filed under it.
inline const QString onboardingAnswerPlatform = QStringLiteral("ios");
