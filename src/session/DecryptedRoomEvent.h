#pragma once

#include "protocol/PreparedJSON.h"
#include "protocol/SyncEvent.h"

#include <QString>

#include <optional>

// One room event ready for the room view models.
struct DecryptedRoomEvent {
    // The event as the sync frame delivered it.
    SyncEvent outer;
    // The clear event JSON: the decrypted event for an "m.room.encrypted" one, else the event's own JSON.
    std::optional<QString> clear;
    // The sender is the signed-in user (no sender and no user id count as equal).
    bool isOwn = false;
    // `clear` and the raw JSON of `outer` parsed off the main thread; absent when they do not parse.
    std::optional<PreparedJSON> preparedClear;
    std::optional<PreparedJSON> preparedOuter;
};
