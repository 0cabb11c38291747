#include "session/TimelineIntake.h"

void TimelineIntake::resetTimeline()
{
    m_seenEventIds.clear();
    m_processedIdsLoaded = false;
    m_requestedKeyFor.clear();
    m_undecrypted.clear();
}
