#pragma once

#include <QLoggingCategory>

// This module's log lines. It does not link the application, so it logs through Qt: the
// application routes "kestrel9.*" categories into its log unchanged (AppLog::routeQtMessages), with
// debug lines only while verbose logging is on.
Q_DECLARE_LOGGING_CATEGORY(lcWebViews)
