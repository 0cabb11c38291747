/*
 * Clears a whole service from the secret store handed in.
 */
#include "protocol/SharedCredentials.h"

#include "platform/SecretStore.h"

void SharedCredentials::deleteSharedCredentials(SecretStore &secrets)
{
    secrets.removeAll(service);
}
