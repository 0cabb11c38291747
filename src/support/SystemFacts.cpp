/*
 * Builds the two JSON objects of a diagnostics report from Qt, POSIX calls and two kernel files.
 * Each collector fills its object anew on every call, and the helpers turn a failed reading into a
 * plain value: 0 for a count, an empty string for the login name, false for low power. Only the
 * memory figures report a failure as an error entry in place of the values.
 */
#include "support/SystemFacts.h"

#include "platform/BootClock.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString operatingSystemVersion()
{
    // A product version that does not start with a digit, such as "rolling", gives no triple, so
    // the kernel's version stands in.
    if (const auto triple = SystemFacts::versionTriple(QSysInfo::productVersion()))
        return *triple;
    return SystemFacts::versionTriple(QSysInfo::kernelVersion()).value_or(QStringLiteral("0.0.0"));
}

QString loginName()
{
    // Looked up by the real user id, not taken from the environment. The entry lives in storage
    // the C library may reuse, so the name is copied out at once.
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

qint64 systemValue(int name)
{
    const long value = ::sysconf(name);
    // sysconf gives -1 for an error or an undetermined value; both become 0, which also makes the
    // memory product 0 when either factor is missing.
    return value > 0 ? qint64(value) : 0;
}

bool isLowPower()
{
    QFile profile(QStringLiteral("/sys/firmware/acpi/platform_profile"));
    if (!profile.open(QIODevice::ReadOnly))
        return false;
    // The kernel ends the value with a newline, which has to be trimmed for the comparison to
    // match.
    return profile.readAll().trimmed() == "low-power";
}

} // namespace

QJsonObject SystemFacts::collectSystemInfo()
{
    const QLocale locale = QLocale::system();
    // The "C" locale names no real language, so it is reported as empty, like an unset one.
    const QString language = locale.language() == QLocale::AnyLanguage || locale.language() == QLocale::C
        ? QString()
        : QLocale::languageToCode(locale.language());
    const QString region = locale.territory() == QLocale::AnyTerritory ? QString()
                                                                       : QLocale::territoryToCode(locale.territory());
    // The cast drops fractions: 59.9 seconds are reported as 59.
    const qint64 uptime = std::chrono::duration_cast<std::chrono::seconds>(BootClock::now().time_since_epoch()).count();
    return QJsonObject{
        {QStringLiteral("macos_version"), operatingSystemVersion()},
        {QStringLiteral("macos_full"), QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion()},
        {QStringLiteral("host_name"), QSysInfo::machineHostName()},
        {QStringLiteral("user_name"), loginName()},
        {QStringLiteral("machine"), machineName()},
        {QStringLiteral("processor_count"), systemValue(_SC_NPROCESSORS_CONF)},
        {QStringLiteral("active_processor_count"), systemValue(_SC_NPROCESSORS_ONLN)},
        {QStringLiteral("physical_memory_bytes"), systemValue(_SC_PHYS_PAGES) * systemValue(_SC_PAGESIZE)},
        {QStringLiteral("system_uptime_secs"), uptime},
        {QStringLiteral("locale_identifier"), locale.name()},
        {QStringLiteral("locale_language_code"), language},
        {QStringLiteral("locale_region_code"), region},
        {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("is_low_power"), isLowPower()},
        {QStringLiteral("thermal_state"), QStringLiteral("unknown")},
    };
}

QJsonObject SystemFacts::collectMemoryInfo()
{
    // "size resident shared text lib data dt", in pages. Read with the system calls themselves so a
    // failure can be reported by its errno.
    char buffer[256] = {};
    ssize_t length = -1;
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // Saved before another call can change errno; it counts only if open failed, since a
    // successful open leads to failure being set again below.
    int failure = errno;
    if (fd >= 0) {
        length = ::read(fd, buffer, sizeof buffer - 1);
        failure = length < 0 ? errno : EINVAL; // EINVAL: read, but not the figures expected
        ::close(fd);
    }
    if (length > 0) {
        const QList<QByteArray> fields = QByteArray(buffer, length).simplified().split(' ');
        bool sizeRead = false;
        bool residentRead = false;
        // value() gives an empty array for a missing field, which fails to parse, so a short line
        // ends in the error entry with EINVAL.
        const qint64 size = fields.value(0).toLongLong(&sizeRead);
        const qint64 resident = fields.value(1).toLongLong(&residentRead);
        if (sizeRead && residentRead) {
            // The kernel counts in pages: 2500 resident pages of 4096 bytes make 10240000 bytes.
            const qint64 page = systemValue(_SC_PAGESIZE);
            return QJsonObject{
                {QStringLiteral("resident_size_bytes"), resident * page},
                {QStringLiteral("virtual_size_bytes"), size * page},
            };
        }
    }
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("task_info failed kerr=") + QString::number(failure)}};
}

QString SystemFacts::machineName()
{
    utsname names{};
    if (::uname(&names) != 0)
        return QStringLiteral("unknown");
    return QString::fromLocal8Bit(names.machine);
}

std::optional<QString> SystemFacts::versionTriple(const QString &version)
{
    // Anchored at the start, so digits later in the text do not count; "v6.1" gives none.
    static const QRegularExpression numbers(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const QRegularExpressionMatch match = numbers.match(version.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QStringList parts;
    for (int group = 1; group <= 3; ++group) {
        const QString part = match.captured(group);
        // Groups that took no part in the match come back empty and become "0". Parts stay text,
        // so leading zeros survive: "22.04" gives "22.04.0".
        parts.append(part.isEmpty() ? QStringLiteral("0") : part);
    }
    return parts.join(QLatin1Char('.'));
}
