#pragma once

#include <QString>

// Masks the secrets a log tail may hold before it leaves the machine in a diagnostics bundle. The
// three rules the makers' tooling knows come first, in their order: 64-digit lower-case hex words
// (keys, hashes), "group_id" values and "device_token" values. Then the secrets this client itself
// writes into its log: access tokens ("access_token" fields, "Bearer …", Matrix "syt_…" tokens),
// pairing codes inside links ("?code=…", "/codes/…/"), "X-Client-Id" values, and the home folder,
// which becomes "~". Masks stay readable ("<redacted-token>"), so a reader still sees what was there.
class LogRedaction
{
public:
    // Every rule over the whole text, in order. `homePath` is the folder written as "~"; an empty
    // one, or "/", is left alone.
    static QString redactLog(const QString &text, const QString &homePath);
    // The same with the current user's home folder.
    static QString redactLog(const QString &text);

    LogRedaction() = delete;
};
