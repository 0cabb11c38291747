#pragma once

#include <QString>

// Makes text safe for one log line. Log lines carry text from outside (gateway frames, server
// answers, peer events, engine output); a line feed in it would forge a separate entry in the
// file that diagnostics send, and a NUL would cut the line short in the system log.
class LogText
{
public:
    // `text` with every character that could break or hide a line written as an escape: C0 and C1
    // controls and DEL as "\n", "\r", "\t" or "\uXXXX", the line and paragraph separators U+2028
    // and U+2029, and lone UTF-16 surrogates (which UTF-8 cannot carry). Text without any of these
    // comes back unchanged, so the system's own lines keep their exact bytes. Backslashes are left
    // alone: an escape can then look like text that was written literally, but it can never end
    // the line.
    static QString escaped(const QString &text);

private:
    static bool needsEscape(QStringView text, qsizetype index);
};
