#include "onboarding/OnboardingPollExchange.h"

#include "core/BundleInfo.h"
#include "core/NetworkReplyHolder.h"
#include "core/SharedNetworkAccess.h"
#include "core/TaskHandle.h"
#include "core/WireConstants.h"
#include "gateway/MatrixEnvironment.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>

OnboardingPollExchange::OnboardingPollExchange(OnboardingClock clock)
    : m_clock(std::move(clock))
{ }

std::optional<QUrl> OnboardingPollExchange::endpoint(const QString &path)
{
    QString base = MatrixEnvironment::registrarBaseURL();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl address(base + path, QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

QNetworkRequest OnboardingPollExchange::registrarRequest(const QUrl &address)
{
    QNetworkRequest request(address);
    if (const auto clientId = InstallIdentity::clientIdHeaderValue(TelemetryManager::isCollectionEnabled()))
        request.setRawHeader(InstallIdentity::clientIdHeader, clientId->toUtf8());
    return request;
}

// The deadline runs on the flow's clock rather than as the request's transfer time-out, so it counts
// while the machine sleeps, and a test decides when a silent registrar has had its time.
TaskHandle OnboardingPollExchange::abortWhenDue(QPointer<QNetworkReply> reply, OnboardingClock::duration deadline) const
{
    return TaskHandle::start([sleep = m_clock.sleep, deadline, reply](CancelToken token) -> QCoro::Task<> {
        if (co_await sleep(deadline, token) && reply)
            reply->abort();
    });
}

QCoro::Task<std::optional<OnboardingPollExchange::Answer>> OnboardingPollExchange::send(
    QNetworkRequest request, std::optional<QByteArray> body, OnboardingClock::duration deadline)
{
    QNetworkAccessManager &network = SharedNetworkAccess::manager();
    NetworkReplyHolder holder{body ? network.post(request, *body) : network.get(request)};
    QPointer<QNetworkReply> reply = holder.reply;
    const TaskHandle timer = abortWhenDue(reply, deadline);
    co_await reply.get();
    timer.cancel();
    if (!reply)
        co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt;
    co_return Answer{status.toInt(), reply->readAll()};
}

QCoro::Task<std::optional<PollConfig>> OnboardingPollExchange::fetchPollConfig()
{
    const std::optional<QUrl> address = endpoint(pollPath);
    if (!address)
        co_return std::nullopt;
    const std::optional<Answer> answer = co_await send(registrarRequest(*address), std::nullopt, pollTimeout);
    if (!answer || answer->status != 200)
        co_return std::nullopt;
    std::optional<PollConfig> poll = PollConfig::fromJson(answer->body);
    if (!poll || !poll->heardFromQuestion())
        co_return std::nullopt;
    co_return poll;
}

QByteArray OnboardingPollExchange::responseBody(const QString &questionId, const QString &answerId,
                                                const QString &answerText, const std::optional<QString> &commit)
{
    QJsonObject body{
        {QStringLiteral("question_id"), questionId},
        {QStringLiteral("answer_id"), answerId},
        {QStringLiteral("platform"), onboardingAnswerPlatform},
        {QStringLiteral("app_id"), BundleInfo::string(BundleInfo::identifierKey).value_or(QString())},
    };
    const QString text = answerText.trimmed();
    if (!text.isEmpty())
        body.insert(QStringLiteral("answer_text"), text);
    if (commit)
        body.insert(QStringLiteral("poll_commit"), *commit);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<> OnboardingPollExchange::postPollResponse(QString questionId, QString answerId, QString answerText,
                                                       std::optional<QString> commit, bool retry)
{
    const std::optional<QUrl> address = endpoint(responsePath);
    if (!address)
        co_return;
    QNetworkRequest request = registrarRequest(*address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const std::optional<Answer> answer = co_await send(request, responseBody(questionId, answerId, answerText, commit),
                                                       responseTimeout);
    // The registrar answers 204; a 200 or 201 has stored the answer just as well and must not make a duplicate.
    if (answer && answer->status >= 200 && answer->status <= 299)
        co_return;
    if (retry)
        co_return;
    co_await m_clock.sleep(responseRetryDelay, CancelToken());
    co_await postPollResponse(questionId, answerId, answerText, commit, true);
}
