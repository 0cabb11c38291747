#pragma once

#include <QLoggingCategory>

// kestrel9's own logging categories ("kestrel9.*"). Their messages are written to the application
// log unchanged at their own level, and their debug output is on exactly while verbose logging is
// (see AppLog::routeQtMessages).
Q_DECLARE_LOGGING_CATEGORY(lcGateway)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)
