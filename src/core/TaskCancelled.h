#pragma once

#include <exception>

// Thrown by an asynchronous operation whose task was cancelled before it finished. Callers
// turn it into AppError::cancelled(); it is never reported as a failure.
class TaskCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "task cancelled"; }
};
