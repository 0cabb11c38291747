/*
 * Gives the session interface its destructor; the operations it declares are pure virtual.
 */
#include "rooms/SessionApi.h"

SessionApi::~SessionApi() = default;
