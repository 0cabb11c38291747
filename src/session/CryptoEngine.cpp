/*
 * Builds the component, hands engine and transport calls on, and runs the pump that works off the
 * engine's outgoing requests. Construction opens the engine first, then sets up the executor and
 * the parts that refer to both. pump() admits one run at a time and repeats it when asked
 * meanwhile; a run lists the requests, sends them and lists again until none are left or the pass
 * cap is reached. The pump flags have no lock, so pump() belongs on the component's own thread.
 */
#include "session/CryptoEngine.h"

#include "core/AppLog.h"
#include "session/CryptoTracingLogger.h"
#include "session/EngineError.h"
#include "session/EngineMachine.h"

#include <QScopeGuard>

namespace {

// Read and set on the main thread only: constructions happen there.
bool loggerInstalledFlag = false;

void installLoggerOnce()
{
    if (loggerInstalledFlag)
        return;
    // Set before the attempt, so later constructions do not try again after a refusal, and
    // loggerInstalled() answers true in that case too.
    loggerInstalledFlag = true;
    try {
        EngineMachine::setLogger([logger = CryptoTracingLogger()](const QString &line) { logger.log(line); });
    } catch (const EngineError &) {
        // Only one sink can ever be installed; without it the engine still works, only its own
        // diagnostics are missing from the log.
    }
}

} // namespace

CryptoEngine::CryptoEngine(QString userId, QString deviceId, QString storePath, QByteArray storeKey,
                           std::shared_ptr<GatewayRequesting> gateway)
    : CryptoEngine(std::move(userId), std::move(deviceId), std::move(storePath), std::move(gateway),
                   [key = std::move(storeKey)](const QString &user, const QString &device, const QString &path) {
                       return std::make_unique<EngineMachine>(user, device, path, key);
                   })
{
}

// m_machine is declared first and so initialized first: open() reads the three strings before they
// are moved into their members.
CryptoEngine::CryptoEngine(QString userId, QString deviceId, QString storePath,
                           std::shared_ptr<GatewayRequesting> gateway, const MachineOpener &openMachine)
    : m_machine(open(userId, deviceId, storePath, openMachine))
    , m_userId(std::move(userId))
    , m_deviceId(std::move(deviceId))
    , m_storePath(std::move(storePath))
    , m_decryptionSettings(R"({"sender_device_trust_requirement":"Untrusted"})")
    , m_executor(QStringLiteral("CryptoEngine"))
    , m_calls(*m_machine, m_executor)
    , m_transport(std::move(gateway), m_calls)
    , m_roomSender(m_calls, m_transport, [this] { return pump(); })
{ }

CryptoEngine::~CryptoEngine() = default;

std::unique_ptr<CryptoMachine> CryptoEngine::open(const QString &userId, const QString &deviceId,
                                                  const QString &storePath, const MachineOpener &openMachine)
{
    installLoggerOnce();
    std::exception_ptr failure;
    try {
        return openMachine(userId, deviceId, storePath);
    } catch (...) {
        failure = std::current_exception();
    }
    throw EngineCalls::engineFailure(failure, "CryptoEngine.init.machine");
}

bool CryptoEngine::loggerInstalled()
{
    return loggerInstalledFlag;
}

// The engine calls hand their task on as it is: no co_await here, so the callables may be
// written in place.
QCoro::Task<QList<OutgoingRequest>> CryptoEngine::outgoingRequests()
{
    return engineCall("CryptoEngine.outgoingRequests", [](CryptoMachine &machine) {
        return OutgoingRequest::listFromJson(machine.outgoingRequests());
    });
}

QCoro::Task<> CryptoEngine::markRequestAsSent(QString requestId, OutgoingRequest::Kind kind, QString responseBody)
{
    // A QCoro task starts at once: the transport runs up to its first wait, then keptAlive takes
    // its reference, all before the caller regains control.
    return keptAlive(m_transport.markRequestAsSent(std::move(requestId), kind, std::move(responseBody)));
}

QCoro::Task<> CryptoEngine::sendOutgoingRequest(OutgoingRequest request)
{
    return keptAlive(m_transport.sendOutgoingRequest(std::move(request)));
}

QCoro::Task<QString> CryptoEngine::sendClientServerRequest(QString method, QString path,
                                                           std::optional<QJsonObject> body)
{
    return keptAlive(m_transport.sendClientServerRequest(std::move(method), std::move(path), std::move(body)));
}

QCoro::Task<> CryptoEngine::pump()
{
    // Five calls during one run set the same flag and cost one further run, not five. Such a
    // caller returns before its requests are sent and does not see a failure of the run.
    if (m_pumpInFlight) {
        m_pumpDirty = true;
        co_return;
    }
    // Declared before the scope guard, so it is released after it: the guard still writes to a
    // living engine.
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    m_pumpInFlight = true;
    m_pumpDirty = false;
    // Cleared however the run ends: finished, failed, or its coroutine destroyed while it waits.
    const auto clearInFlight = qScopeGuard([this] { m_pumpInFlight = false; });
    for (;;) {
        co_await pumpOutgoingRequests();
        if (!m_pumpDirty)
            break;
        m_pumpDirty = false;
    }
}

QCoro::Task<> CryptoEngine::pumpOutgoingRequests()
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    // Answers may make the engine want more sent, hence the new listing. With requests in passes 0
    // and 1, pass 2 finds none and returns; if pass 19 still finds some, they are sent and the cap
    // is logged without another look.
    for (qint64 pass = 0; pass < maxPumpPasses; ++pass) {
        // A request another caller sends and marks while this pass goes down its list is not sent again.
        const quint64 listedAt = m_transport.markCount();
        const QList<OutgoingRequest> requests = co_await outgoingRequests();
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔐 pump pass %1: %2 outgoing request(s)").arg(pass).arg(requests.size()));
        if (requests.isEmpty())
            co_return;
        for (const OutgoingRequest &request : requests)
            co_await m_transport.sendOutgoingRequest(request, listedAt);
    }
    AppLog::info(QStringLiteral("⚙️ CryptoEngine pump hit cap (%1) — outgoing requests may remain").arg(maxPumpPasses));
}
