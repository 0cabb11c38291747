#pragma once

#include "platform/CameraAccess.h"

#include "TestGate.h"

// Camera access whose status the test sets; a request waits at `answerGate` until the test opens
// it and then answers `answer`. Tests install it with CameraAccess::install.
class FakeCameraAccess : public CameraAccess
{
public:
    Status status() override { return currentStatus; }

    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        co_await GateAwaiter{&answerGate};
        co_return answer;
    }

    QUrl settingsUrl() const override { return settings; }

    Status currentStatus = Status::Authorized;
    bool answer = true;
    Gate answerGate;
    int requests = 0;
    QUrl settings;
};
