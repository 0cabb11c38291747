#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The per-user file of the room event ids already handled, one per line, so that a restart or
// a sync that starts over shows nothing twice. It lies in the data folder and is never deleted.
// None of it reports a failure: a file that cannot be read loads as nothing, and an append that
// fails loses those ids from the file only.
class ProcessedIdJournal
{
public:
    // Above this many lines a load keeps only the newest trimmedLineCount.
    static constexpr qsizetype trimThreshold = 200'000;
    static constexpr qsizetype trimmedLineCount = 120'000;

    // "sync-processed-<user>.txt" in the data folder (created when missing), every character of
    // the user id that is not a letter or digit written as "_"; "anon" without a user.
    static QString processedIdJournalURL(const std::optional<QString> &userId);
    // The ids in the journal of `userId`, trimming the file first when it has grown too long.
    // Blocks on the file: run it off the main thread.
    static QSet<QString> loadProcessedIdJournal(const std::optional<QString> &userId);
    // Adds `ids` at the end of the journal of `userId`; an empty list touches nothing.
    static void appendProcessedIds(const QStringList &ids, const std::optional<QString> &userId);

private:
    static QString sanitizedUserId(const QString &userId);
};
