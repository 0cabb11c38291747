/*
 * Fetches the poll and posts answers through one shared helper, `call`, which runs a registrar
 * request next to a timer on the injected clock. Both public coroutines build their address first
 * and end quietly when there is none. They then judge the optional reply, where no reply and an
 * unwanted status lead to the same result. The clock's `sleep` drives both the deadline and the
 * pause before a second attempt.
 */
#include "onboarding/OnboardingPollExchange.h"

#include "core/AppError.h"
#include "core/BundleInfo.h"
#include "core/WireConstants.h"
#include "gateway/MatrixEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>

OnboardingPollExchange::OnboardingPollExchange(OnboardingClock clock)
    : m_clock(std::move(clock))
{ }

std::optional<QUrl> OnboardingPollExchange::endpoint(const QString &path)
{
    return RegistrarRequest::address(MatrixEnvironment::registrarBaseURL(), path);
}

// The deadline runs on the flow's clock, so it counts while the machine sleeps and a test decides
// when a silent registrar has had its time. The registrar call keeps its own timer of the same
// length as well.
TaskHandle OnboardingPollExchange::expireWhenDue(CancelToken expiry, OnboardingClock::duration deadline) const
{
    // `sleep` is copied into the task, so waiting does not reach back into this object. Only a
    // sleep that returns true cancels `expiry`.
    return TaskHandle::start("OnboardingPollExchange.expiry", [sleep = m_clock.sleep, expiry, deadline](CancelToken token) -> QCoro::Task<> {
        if (co_await sleep(deadline, token))
            expiry.cancel();
    });
}

QCoro::Task<std::optional<RegistrarRequest::Reply>> OnboardingPollExchange::call(QUrl address,
                                                                                 std::optional<QByteArray> body,
                                                                                 OnboardingClock::duration deadline)
{
    // The timer and the request get copies of this one token, which is how the deadline reaches a
    // request already under way.
    const CancelToken expiry;
    const TaskHandle timer = expireWhenDue(expiry, deadline);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline);
    std::optional<RegistrarRequest::Reply> reply;
    try {
        // The presence of a body picks the method, not its content: an empty byte array would
        // still be posted.
        if (body)
            reply = co_await RegistrarRequest::postJson(address, *body, timeout, expiry);
        else
            reply = co_await RegistrarRequest::getJson(address, timeout, expiry);
    } catch (const AppError &) {
        // The request went with the application.
    }
    // Reached after a caught AppError as well, so a call that ends early ends its timer too.
    timer.cancel();
    co_return reply;
}

QCoro::Task<std::optional<PollConfig>> OnboardingPollExchange::fetchPollConfig()
{
    const std::optional<QUrl> address = endpoint(pollPath);
    if (!address)
        co_return std::nullopt;
    const std::optional<RegistrarRequest::Reply> reply = co_await call(*address, std::nullopt, pollTimeout);
    // The status is itself optional, and an empty one compares unequal to 200, so a reply without
    // a status is refused here.
    if (!reply || reply->status != 200)
        co_return std::nullopt;
    std::optional<PollConfig> poll = PollConfig::fromJson(reply->body);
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
    // "  a friend " is sent as "a friend", while three spaces trim to nothing and leave the key
    // out.
    const QString text = answerText.trimmed();
    if (!text.isEmpty())
        body.insert(QStringLiteral("answer_text"), text);
    // Tests for presence only: a commit that is an empty string is still sent.
    if (commit)
        body.insert(QStringLiteral("poll_commit"), *commit);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The texts are taken by value because they are needed again after the suspensions below, for the
// second attempt.
QCoro::Task<> OnboardingPollExchange::postPollResponse(QString questionId, QString answerId, QString answerText,
                                                       std::optional<QString> commit, bool retry)
{
    const std::optional<QUrl> address = endpoint(responsePath);
    if (!address)
        co_return;
    const std::optional<RegistrarRequest::Reply> reply = co_await call(
        *address, responseBody(questionId, answerId, answerText, commit), responseTimeout);
    // The registrar answers 204; a 200 or 201 has stored the answer just as well and must not make a duplicate.
    if (reply && reply->status && *reply->status >= 200 && *reply->status <= 299)
        co_return;
    // `retry` marks the second attempt, which bounds the recursion at one level.
    if (retry)
        co_return;
    // The fresh token is held by nobody else here, so this class cannot cut the pause short. With
    // both deadlines used up, an answer is dropped after about 60 + 5 + 60 = 125 s.
    co_await m_clock.sleep(responseRetryDelay, CancelToken());
    co_await postPollResponse(questionId, answerId, answerText, commit, true);
}
