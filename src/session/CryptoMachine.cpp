/*
 * Gives CryptoMachine its batch decryption by looping over the single-event call, so one
 * undecryptable event doesn't cost the rest.
 */
#include "session/CryptoMachine.h"

CryptoMachine::~CryptoMachine() = default;

QList<std::optional<QByteArray>> CryptoMachine::decryptRoomEvents(const QList<QByteArray> &eventJsons,
                                                                  const QString &roomId, const QByteArray &settingsJson)
{
    QList<std::optional<QByteArray>> clear;
    clear.reserve(eventJsons.size());
    for (const QByteArray &event : eventJsons) {
        try {
            clear.append(decryptRoomEvent(event, roomId, settingsJson));
        } catch (...) {
            // Keeps results aligned with input: clear[i] belongs to eventJsons[i].
            clear.append(std::nullopt);
        }
    }
    return clear;
}
