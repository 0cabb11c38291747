/*
 * Defines the logging categories under the names that filter rules match.
 */
#include "core/LogCategories.h"

Q_LOGGING_CATEGORY(lcGateway, "kestrel9.gateway")
Q_LOGGING_CATEGORY(lcSession, "kestrel9.session")
Q_LOGGING_CATEGORY(lcCrypto, "kestrel9.crypto")
