/*
 * Converts message types, ack stages and tool statuses to and from their raw strings. One table
 * per enum serves both directions, so a row added or changed takes effect in rawValue() and in the
 * matching FromRawValue function together.
 */
#include "protocol/InnerBody.h"

#include "core/RawValueTable.h"

#include <array>
#include <utility>

namespace {

using RawValueTable::caseFor;
using RawValueTable::rawFor;

// The row count is part of the type: an eleventh row without raising it fails to compile, while a
// count set too high compiles and leaves trailing rows with a null string. The compiler does not
// report an enumerator that has no row.
constexpr std::array<std::pair<InnerMessageType, const char *>, 10> messageTypes{{
    {InnerMessageType::Text, "text"},
    {InnerMessageType::Image, "image"},
    {InnerMessageType::Audio, "audio"},
    {InnerMessageType::TextDelta, "text_delta"},
    {InnerMessageType::TextEnd, "text_end"},
    {InnerMessageType::Status, "status"},
    {InnerMessageType::Ack, "ack"},
    {InnerMessageType::ToolStart, "tool_start"},
    {InnerMessageType::ToolDelta, "tool_delta"},
    {InnerMessageType::ToolEnd, "tool_end"},
}};

constexpr std::array<std::pair<InnerAckStage, const char *>, 3> ackStages{{
    {InnerAckStage::Received, "received"},
    {InnerAckStage::Processing, "processing"},
    {InnerAckStage::Displayed, "displayed"},
}};

constexpr std::array<std::pair<InnerToolStatus, const char *>, 3> toolStatuses{{
    {InnerToolStatus::Running, "running"},
    {InnerToolStatus::Done, "done"},
    {InnerToolStatus::Failed, "failed"},
}};

} // namespace

QString rawValue(InnerMessageType type) { return rawFor(messageTypes, type); }
QString rawValue(InnerAckStage stage) { return rawFor(ackStages, stage); }
QString rawValue(InnerToolStatus status) { return rawFor(toolStatuses, status); }

// These return an optional because incoming text need not match a row; "tool_end" gives ToolEnd.
std::optional<InnerMessageType> innerMessageTypeFromRawValue(const QString &raw) { return caseFor(messageTypes, raw); }
std::optional<InnerAckStage> innerAckStageFromRawValue(const QString &raw) { return caseFor(ackStages, raw); }
std::optional<InnerToolStatus> innerToolStatusFromRawValue(const QString &raw) { return caseFor(toolStatuses, raw); }
