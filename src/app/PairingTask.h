#pragma once

#include <QString>

// The work behind a submitted pairing code: redeem it with the registrar, save the credentials and
// connect. Its outcome shows only through the session's connection state. Main thread only.
class PairingTask
{
public:
    virtual ~PairingTask();

    // Starts redeeming `code`, replacing any pairing still under way.
    virtual void start(const QString &code) = 0;
    // The user walked away from the pairing: a redemption or connect still under way stops, and a
    // result that arrives later saves and connects nothing. Nothing when no pairing runs.
    virtual void cancel() = 0;
};
