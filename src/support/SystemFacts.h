#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The facts of the machine and of this process that a diagnostics bundle reports ("system" and
// "memory"). None of them fails: what cannot be read becomes a value that says so.
class SystemFacts
{
public:
    // The fifteen "system" values. The operating-system version is taken as three numbers
    // ("12" becomes "12.0.0"); Linux has no thermal state to report ("unknown") and counts as in
    // low-power mode only when the firmware's platform profile says "low-power".
    static QJsonObject collectSystemInfo();

    // "resident_size_bytes" and "virtual_size_bytes" of this process, or the single "error" entry
    // ("task_info failed kerr=<errno>") when the kernel's figures cannot be read.
    static QJsonObject collectMemoryInfo();

    // The machine field of uname ("x86_64", "aarch64"), "unknown" when uname fails.
    static QString machineName();

    // The first one to three dot-separated numbers of `version`, padded with zeros to three
    // ("6.1.0-18-amd64" gives "6.1.0"); none when it does not start with a number.
    static std::optional<QString> versionTriple(const QString &version);

    SystemFacts() = delete;
};
