#pragma once

#include <QString>

// The relation an event declares in its outer (unencrypted) content, "m.relates_to": how it
// relates ("m.replace" for an edit) and to which event. Read only from the outer event, never
// from decrypted content, which the sender alone controls.
struct OuterRelation {
    QString relType;
    QString eventId;

    bool operator==(const OuterRelation &) const = default;
};
