/*
 * Builds the updater's state values and writes them out as a single line of text. The factories
 * here go through withKind(), which starts from a default state and sets just the kind and the
 * version, so a payload that a case does not use keeps its default and does not disturb equality.
 * rendering() then reads back only the payload that belongs to the kind.
 */
#include "updates/MacUpdaterState.h"

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

MacUpdaterState MacUpdaterState::withKind(Kind kind, QString version)
{
    MacUpdaterState state;
    state.kind = kind;
    state.version = std::move(version);
    return state;
}

MacUpdaterState MacUpdaterState::forced(QString version)
{
    return withKind(Kind::Forced, std::move(version));
}

MacUpdaterState MacUpdaterState::forcedAfterFailedVerification(QString version)
{
    // Goes through forced(), so the kind stays Forced and only the flag, which equality also
    // compares, tells the two states apart.
    MacUpdaterState state = forced(std::move(version));
    state.verificationFailed = true;
    return state;
}

MacUpdaterState MacUpdaterState::downloading(QString version, double fraction)
{
    MacUpdaterState state = withKind(Kind::Downloading, std::move(version));
    state.fraction = fraction;
    return state;
}

MacUpdaterState MacUpdaterState::verifying(QString version)
{
    return withKind(Kind::Verifying, std::move(version));
}

MacUpdaterState MacUpdaterState::readyToInstall(QString version)
{
    return withKind(Kind::ReadyToInstall, std::move(version));
}

MacUpdaterState MacUpdaterState::failed(QString reason)
{
    MacUpdaterState state = withKind(Kind::Failed);
    state.reason = std::move(reason);
    return state;
}

QString MacUpdaterState::rendering() const
{
    // The switch has no default label, so a compiler that warns about unhandled enum values can
    // point here when a Kind is added.
    switch (kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Checking:
        return QStringLiteral("checking");
    case Kind::UpToDate:
        return QStringLiteral("upToDate");
    case Kind::Forced:
        return verificationFailed ? QStringLiteral("forced(version: %1, verificationFailed: true)").arg(quoted(version))
                                  : QStringLiteral("forced(version: %1)").arg(quoted(version));
    case Kind::Downloading:
        // arg() fills the lowest-numbered marker still left, so the version has to come first: 1.3
        // and 0.5 give downloading(version: "1.3", fraction: 0.5).
        return QStringLiteral("downloading(version: %1, fraction: %2)").arg(quoted(version)).arg(fraction);
    case Kind::Verifying:
        return QStringLiteral("verifying(version: %1)").arg(quoted(version));
    case Kind::ReadyToInstall:
        return QStringLiteral("readyToInstall(version: %1)").arg(quoted(version));
    case Kind::Failed:
        return QStringLiteral("failed(reason: %1)").arg(quoted(reason));
    }
    Q_UNREACHABLE();
    return {};
}
