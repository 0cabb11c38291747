#pragma once

// What the onboarding tests share: polls as the registrar sends them, and a way to run a task in the
// background while the test drives the clock.

#include "TaskOutcome.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>

namespace OnboardingTestData {

// A poll the client accepts, with a commit.
inline const QByteArray validPoll = R"({
    "version": 3,
    "questions": {
        "heard_from": {
            "title": "Where did you hear about us?",
            "subtitle": "Pick one",
            "options": [
                {"id": "friend", "label": "A friend", "kind": "choice"},
                {"id": "other", "label": "Somewhere else", "kind": "text"}
            ]
        }
    },
    "commit": "c0ffee1"
})";

// Starts `task` and returns at once; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<TaskOutcome<T>> launch(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    TaskOutcomeDetail::capture(std::move(task), outcome);
    return outcome;
}

inline QCoro::Task<bool> ended(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace OnboardingTestData
