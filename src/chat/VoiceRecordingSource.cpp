/*
 * Translates recording sources to their texts and back through one table, so both directions
 * agree; a new source needs a row and a larger table size.
 */
#include "chat/VoiceRecordingSource.h"

#include "core/RawValueTable.h"

namespace {

constexpr RawValueTable::Table<VoiceRecordingSource, 2> table{{
    {VoiceRecordingSource::inputBar, "input_bar"},
    {VoiceRecordingSource::launchAction, "launch_action"},
}};

} // namespace

QString rawValue(VoiceRecordingSource source)
{
    return RawValueTable::rawFor(table, source);
}

std::optional<VoiceRecordingSource> voiceRecordingSource(const QString &raw)
{
    return RawValueTable::caseFor(table, raw);
}
