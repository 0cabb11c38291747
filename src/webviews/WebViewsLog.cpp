/*
 * Defines the category named by this module's qCDebug and qCInfo calls.
 */
#include "webviews/WebViewsLog.h"

Q_LOGGING_CATEGORY(lcWebViews, "kestrel9.webviews")
