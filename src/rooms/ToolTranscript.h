#pragma once

#include <QString>

// Recognises text that is only a transcript of an agent's tool calls ("🔧 bash: ls -la",
// "💻 terminal..."): such text repeats what the tool-call rows already show, so it is neither
// shown nor kept. Only agent text is judged; a person's own words are never dropped by it.
namespace ToolTranscript {

// At least one non-blank line, and every non-blank line a transcript line.
bool isToolTranscript(const QString &text);
// An icon token, one whitespace, a tool word, then ":" or "...".
bool isToolTranscriptLine(const QString &line);
// One of the known tool names (case-sensitive), or a word with "_", "." or "-" in it.
bool isToolWord(const QString &word);

} // namespace ToolTranscript
