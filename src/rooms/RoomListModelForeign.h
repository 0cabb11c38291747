#pragma once

#include "session/RoomListModel.h"

#include <QtQml/qqml.h>

// The session's room list model for QML: the type of ChatViewModel.roomList, whose rows the
// sessions sidebar shows (roles roomId, name, unreadCount, isPinned, isMuted).
struct RoomListModelForeign {
    Q_GADGET
    QML_FOREIGN(RoomListModel)
    QML_NAMED_ELEMENT(RoomListModel)
    QML_UNCREATABLE("The room list comes from the chat view model.")
};
