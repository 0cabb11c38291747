#pragma once

#include "protocol/SyncEvent.h"

#include <QHash>
#include <QSet>
#include <QString>

// What the session keeps about the events of room timelines: the ids already handled (the
// processed-event journal and everything handled since), the events that could not be decrypted
// yet with their rooms, and the events whose room key was asked for. Main thread only.
class TimelineIntake
{
public:
    // An event that could not be decrypted yet, kept with its room for a later attempt.
    struct HeldEvent {
        QString roomId;
        SyncEvent outer;
    };

    // Forgets what belongs to one identity: handled ids (the journal is loaded again), held
    // events and key requests.
    void resetTimeline();

private:
    bool m_processedIdsLoaded = false;
    QSet<QString> m_seenEventIds;
    // By event id.
    QHash<QString, HeldEvent> m_undecrypted;
    QSet<QString> m_requestedKeyFor;
};
