#pragma once

#include "core/AppError.h"

#include <QString>

#include <exception>

// The one way code that caught something with `catch (...)` turns it into an AppError or log text.

// The AppError itself, or "unexpected" carrying the other exception's type and text.
AppError asAppError(const std::exception_ptr &error);

// Text for a log line: an AppError's rendering, another exception's what(), or "unknown error".
QString errorText(const std::exception_ptr &error);

// True for a cancelled task (TaskCancelled or an AppError of kind Cancelled): such an ending is
// expected and is neither reported nor shown.
bool isCancellation(const std::exception_ptr &error);
