#include "telemetry/NonFatalReporter.h"

#include "core/AppError.h"
#include "core/TaskCancelled.h"
#include "core/UnobservedFailure.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace {

// The type's own name without namespaces or enclosing types: "std::runtime_error" gives
// "runtime_error", "a::Outer<b::C>::Inner" gives "Inner".
QString bareTypeName(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    const QString full = QString::fromUtf8(status == 0 && readable ? readable.get() : type.name());

    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < full.size(); ++i) {
        const QChar c = full.at(i);
        if (c == QLatin1Char('<') || c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char('>') || c == QLatin1Char(')'))
            --depth;
        else if (depth == 0 && c == QLatin1Char(':') && i + 1 < full.size() && full.at(i + 1) == QLatin1Char(':'))
            start = i + 2;
    }
    return full.mid(start);
}

} // namespace

NonFatalReporter::NonFatalReporter()
    : m_clock([] { return std::chrono::system_clock::now(); })
{
}

NonFatalReporter &NonFatalReporter::shared()
{
    static NonFatalReporter *const instance = [] {
        auto *reporter = new NonFatalReporter; // lives until the process ends
        // Failures of tasks nobody awaits are reported like any other survived error. Whoever
        // could hand reports to a client has reached this reporter first, so they are never lost.
        UnobservedFailure::setSink([](const std::exception_ptr &error, const char *site) { captureNonFatal(error, site); });
        return reporter;
    }();
    return *instance;
}

void NonFatalReporter::setClient(std::shared_ptr<CrashReporting> client)
{
    std::lock_guard lock(m_clientMutex);
    m_client = std::move(client);
}

void NonFatalReporter::setClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

std::optional<NonFatalReporter::Described> NonFatalReporter::describe(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled &) {
        return std::nullopt;
    } catch (const AppError &appError) {
        if (appError.kind() == AppError::Kind::Cancelled)
            return std::nullopt;
        return Described{QStringLiteral("AppError"), appError.rendering()};
    } catch (const std::exception &other) {
        return Described{bareTypeName(typeid(other)), QString::fromUtf8(other.what())};
    } catch (...) {
        // Something that is not an exception class (a thrown number, say): only its type is known.
        const std::type_info *type = abi::__cxa_current_exception_type();
        return Described{type ? bareTypeName(*type) : QStringLiteral("unknown"), QString()};
    }
}

std::optional<QString> NonFatalReporter::keyOf(const std::exception_ptr &error)
{
    const auto described = describe(error);
    if (!described)
        return std::nullopt;
    return described->typeName + QLatin1Char('|') + described->description;
}

void NonFatalReporter::capture(std::exception_ptr error, SiteLabel site) noexcept
{
    try {
        // Working out the key may run arbitrary what() code, so it happens before the lock is taken.
        const auto described = describe(error);
        if (!described)
            return;
        const QString key = described->typeName + QLatin1Char('|') + described->description;

        QString label;
        qint64 count = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto now = m_clock();
            qint64 &pending = m_counts[key];
            count = pending + 1;
            const auto lastSent = m_lastSent.constFind(key);
            // A clock set back gives a negative difference: the key stays quiet until the
            // clock passes the stored time plus the interval again.
            if (lastSent != m_lastSent.cend() && now - *lastSent < reportInterval) {
                pending = count;
                return;
            }
            m_lastSent.insert(key, now);
            pending = 0;
            label = site.evaluate();
        }

        std::shared_ptr<CrashReporting> client;
        {
            std::lock_guard lock(m_clientMutex);
            client = m_client;
        }
        if (!client)
            return;
        const QVariantMap context{{QStringLiteral("site"), label}, {QStringLiteral("count"), count}};
        client->captureError({error, described->typeName, described->description},
                             [&context](CrashScope &scope) { scope.setContext(QStringLiteral("app"), context); });
    } catch (...) {
        // Reporting is best effort; the caller's own failure handling must not be disturbed.
    }
}

void captureNonFatal(std::exception_ptr error, SiteLabel site) noexcept
{
    NonFatalReporter::shared().capture(std::move(error), site);
}
