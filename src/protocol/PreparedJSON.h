#pragma once

#include "protocol/PreparedJSONValue.h"

#include <QString>

#include <optional>

// A self-contained JSON document: parsed on a background task, read on the main thread.
struct PreparedJSON {
    PreparedJSONValue root;

    // Standard JSON whose top level is an object or an array; none for absent text, malformed
    // text or a bare scalar. Never throws and logs nothing.
    static std::optional<PreparedJSON> parsePreparedJSON(const std::optional<QString> &text);
};
