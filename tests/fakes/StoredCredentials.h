#pragma once

#include "gateway/MatrixCredentialStore.h"

#include "AwaitTask.h"

// Saves `credentials` and waits until they are stored, for tests that set up a paired installation.
inline void saveCredentialsNow(const MatrixCredentialStore::Stored &credentials)
{
    awaitTask(MatrixCredentialStore::saveCredentials(credentials));
}
