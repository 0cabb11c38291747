#pragma once

#include "protocol/PreparedJSON.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// The JSON texts of one room event parsed into trees that may cross threads, with the clear
// event's type picked out. Room delivery parses a whole chunk off the main thread and hands the
// trees to the room models with the texts, so no model parses an event again.
struct PreparedEventJSON {
    // The clear (decrypted, or for a plain event its own) JSON; absent without text or when it
    // does not parse.
    std::optional<PreparedJSON> clear;
    // The event as the sync delivered it; absent when it does not parse.
    std::optional<PreparedJSON> outer;
    // The string "type" at the top of the clear object; absent for anything else.
    std::optional<QString> clearType;

    // One event's clear text (if any) and outer text.
    using Texts = std::pair<std::optional<QString>, QString>;

    // One element per pair, in order, prepared on the shared background pool; the caller resumes
    // on its own thread. Never fails: text that does not parse leaves its tree absent.
    static QCoro::Task<QList<PreparedEventJSON>> prepareEventJSON(QList<Texts> pairs);
    // The same for one event, on the calling thread.
    static PreparedEventJSON prepareOneEventJSON(const std::optional<QString> &clearText,
                                                 const std::optional<QString> &outerText);
    // The top-level string "type" of `clear`.
    static std::optional<QString> clearTypeOf(const std::optional<PreparedJSON> &clear);
};
