#pragma once

#include "core/CancelToken.h"
#include "core/TaskHandle.h"
#include "gateway/RegistrarRequest.h"
#include "onboarding/OnboardingClock.h"
#include "onboarding/PollConfig.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// The onboarding flow's two registrar calls: GET "/onboarding/poll" and POST "/onboarding/response".
// Neither reports a failure to its caller: a poll that cannot be had is none, an answer that cannot be
// delivered is dropped after one retry. Both read the registrar base address and the client-id rule
// afresh at every request. Main thread only; copies share nothing but the clock.
class OnboardingPollExchange
{
public:
    static constexpr std::chrono::seconds pollTimeout{3};
    static constexpr std::chrono::seconds responseTimeout{60};
    static constexpr std::chrono::seconds responseRetryDelay{5};

    static inline const QString pollPath = QStringLiteral("/onboarding/poll");
    static inline const QString responsePath = QStringLiteral("/onboarding/response");

    explicit OnboardingPollExchange(OnboardingClock clock = {});

    // One GET with a 3 s deadline. The poll only when the answer is exactly 200 and its body is a
    // poll with a "heard_from" question that has options; none for everything else, without a log line.
    QCoro::Task<std::optional<PollConfig>> fetchPollConfig();

    // Posts one answer with a 60 s deadline. Any 2xx answer means delivered; anything else (another
    // status, a transport error, the deadline) is tried once more 5 s later when `retry` is false,
    // then the answer is dropped. `answerText` is trimmed and left out when blank.
    QCoro::Task<> postPollResponse(QString questionId, QString answerId, QString answerText,
                                   std::optional<QString> commit, bool retry = false);

    // The JSON body of one answer: question_id, answer_id, platform "ios", app_id (the bundle
    // identifier, "" without one), answer_text only when not blank, poll_commit only with a commit.
    static QByteArray responseBody(const QString &questionId, const QString &answerId, const QString &answerText,
                                   const std::optional<QString> &commit);

    // The registrar base of the current environment with one trailing "/" cut, followed by `path`;
    // none when that is not an address with a scheme and a host.
    static std::optional<QUrl> endpoint(const QString &path);

private:
    // One registrar call (a POST when there is a body) that ends at `deadline` on the clock. None when
    // the call went with the application.
    QCoro::Task<std::optional<RegistrarRequest::Reply>> call(QUrl address, std::optional<QByteArray> body,
                                                             OnboardingClock::duration deadline);
    // Cancels `expiry` once `deadline` has passed on the clock, unless the handle is cancelled first.
    TaskHandle expireWhenDue(CancelToken expiry, OnboardingClock::duration deadline) const;

    OnboardingClock m_clock;
};
