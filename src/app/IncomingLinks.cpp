/*
 * Turns launch arguments and opened URLs into pairing attempts or launch actions. Links among the
 * arguments wait in m_held until shellReady(), then pass through deliver() to handleIncomingURL()
 * in the order they came. A link with a pairing code is submitted at once or, where pairing could
 * sign this computer out, parked in m_questionCode until confirmPairing() or cancelPairing(); one
 * without a code may leave an action in LaunchActionStore.
 */
#include "app/IncomingLinks.h"

#include "app/AppController.h"
#include "app/PairingLink.h"
#include "chat/LaunchActionStore.h"
#include "core/AppLog.h"
#include "core/LinkRedaction.h"
#include "gateway/MatrixCredentialStore.h"
#include "telemetry/TelemetryManager.h"

#include <QJSEngine>

namespace {

IncomingLinks *qmlInstance = nullptr;

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

} // namespace

IncomingLinks::IncomingLinks(AppController &shell, TelemetryManager &telemetry, CredentialsCheck hasStoredCredentials,
                             QObject *parent)
    : QObject(parent), m_shell(shell), m_telemetry(telemetry), m_hasStoredCredentials(std::move(hasStoredCredentials))
{
    // The credentials file names the paired device; its token (in the keyring, which may be
    // locked) need not be read to know that pairing again would sign it out.
    if (!m_hasStoredCredentials)
        m_hasStoredCredentials = [] { return MatrixCredentialStore::readFile().has_value(); };
}

IncomingLinks::~IncomingLinks()
{
    // Another instance may have been registered since, so only the registered one clears the
    // pointer.
    if (qmlInstance == this)
        qmlInstance = nullptr;
}

void IncomingLinks::setQmlInstance(IncomingLinks *instance)
{
    qmlInstance = instance;
}

IncomingLinks *IncomingLinks::create(QQmlEngine *, QJSEngine *)
{
    if (!qmlInstance)
        qFatal("IncomingLinks: QML asked for the link handling before the application made it");
    // Without this the QML engine could take ownership of the singleton and delete an object that
    // belongs to the application.
    QJSEngine::setObjectOwnership(qmlInstance, QJSEngine::CppOwnership);
    return qmlInstance;
}

void IncomingLinks::receiveArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == enterCodeOption) {
            // Needs no window: given to the first launch, the window opens on the screen it chose.
            AppLog::info(QStringLiteral("🎯 launch option ") + enterCodeOption);
            m_shell.showPairingCodeEntry();
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        // Other arguments, such as plain options or file paths, are skipped; strict parsing
        // rejects a malformed URL instead of repairing it.
        if (!url.isValid() || !(PairingLink::isAppScheme(url) || isWebLink(url)))
            continue;
        if (m_shellReady)
            deliver(url);
        else
            m_held.append(url);
    }
}

void IncomingLinks::shellReady()
{
    if (m_shellReady)
        return;
    // The flag is set and the list emptied before delivery, so a link that arrives meanwhile is
    // delivered directly and cannot alter the list being walked.
    m_shellReady = true;
    const QList<QUrl> held = std::exchange(m_held, {});
    for (const QUrl &url : held)
        deliver(url);
}

void IncomingLinks::deliver(const QUrl &url)
{
    // A web link stands for the page a browser hands over (a universal link elsewhere).
    if (PairingLink::isAppScheme(url))
        AppLog::info(QStringLiteral("🎯 onOpenURL ") + LinkRedaction::text(url));
    else
        AppLog::info(QStringLiteral("🎯 universalLink ") + LinkRedaction::text(url));
    handleIncomingURL(url);
}

void IncomingLinks::handleIncomingURL(const QUrl &url)
{
    const std::optional<QString> code = PairingLink::pairingCode(url);
    if (!code) {
        if (const std::optional<LaunchAction> action = LaunchActionStore::action(url))
            LaunchActionStore::set(*action);
        return;
    }
    m_telemetry.track(AnalyticsEvent::PairingLinkOpened, {{QStringLiteral("source"), PairingLink::linkSource(url)}});
    if (!needsQuestion()) {
        m_shell.submitPairingCode(*code);
        return;
    }
    // A newer link replaces the one still asked about.
    AppLog::info(QStringLiteral("🔗 Pairing link asks before signing this computer out"));
    setQuestionCode(*code);
}

bool IncomingLinks::needsQuestion() const
{
    const AppController::Screen screen = m_shell.currentScreen();
    // The duplicate guard answers for itself.
    if (screen == AppController::Screen::PairingConnecting)
        return false;
    // On any other screen the question is asked without looking at the credentials; on these two,
    // only when some are stored.
    if (screen != AppController::Screen::Onboarding && screen != AppController::Screen::EnterPairingCode)
        return true;
    return m_hasStoredCredentials();
}

void IncomingLinks::confirmPairing()
{
    if (m_questionCode.isEmpty())
        return;
    // Copied first because clearing the question empties m_questionCode; clearing comes before
    // submitting, so a second confirmation finds nothing to do.
    const QString code = m_questionCode;
    setQuestionCode(QString());
    AppLog::info(QStringLiteral("🔗 Pairing link confirmed"));
    m_shell.submitPairingCode(code);
}

void IncomingLinks::cancelPairing()
{
    if (m_questionCode.isEmpty())
        return;
    setQuestionCode(QString());
    AppLog::info(QStringLiteral("🔗 Pairing link declined"));
}

void IncomingLinks::setQuestionCode(const QString &code)
{
    // Opening the same link again while its question is pending raises no second signal.
    if (code == m_questionCode)
        return;
    m_questionCode = code;
    emit pairingQuestionChanged();
}
