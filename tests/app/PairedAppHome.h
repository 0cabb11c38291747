#pragma once

#include <QString>

// A paired installation that has been in use for a while, for launching the real application:
// Matrix credentials (the token in the owner-only secret file), the first setup done, a room
// snapshot of `rooms` session rooms and the control room with the newest session room active, and
// `messagesPerRoom` stored messages in each session room, alternating between the person and the
// agent. The gateway address is a loopback port nobody listens on, so the application starts and
// stays offline. Written through the application's own classes into this process's folders (a
// TestHome, whose session bus points nowhere), which launched children inherit.
class PairedAppHome
{
public:
    struct Options {
        int rooms = 100;
        int messagesPerRoom = 1000;
    };

    PairedAppHome() = delete;

    static void prepare(const Options &options);
    // Stores an HTML card as the newest message of the active room, the last of `options.rooms`.
    static void addCardToActiveRoom(const Options &options);

    static QString roomId(int room);
    static inline const QString userId = QStringLiteral("@person:bench.example");
};
