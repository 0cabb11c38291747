#include "session/ProcessedIdJournal.h"

#include "core/AppPaths.h"

#include <QFile>
#include <QStringDecoder>

QString ProcessedIdJournal::sanitizedUserId(const QString &userId)
{
    // By code point, so a character outside the basic plane is one "_" too.
    QString sanitized;
    sanitized.reserve(userId.size());
    for (const char32_t character : userId.toUcs4()) {
        if (QChar::isLetterOrNumber(character))
            sanitized.append(QString::fromUcs4(&character, 1));
        else
            sanitized.append(QLatin1Char('_'));
    }
    return sanitized;
}

QString ProcessedIdJournal::processedIdJournalURL(const std::optional<QString> &userId)
{
    const QString folder = AppPaths::dataDirectory();
    AppPaths::ensurePrivateDirectory(folder);
    const QString name = userId ? sanitizedUserId(*userId) : QStringLiteral("anon");
    return folder + QStringLiteral("/sync-processed-") + name + QStringLiteral(".txt");
}

QSet<QString> ProcessedIdJournal::loadProcessedIdJournal(const std::optional<QString> &userId)
{
    const QString path = processedIdJournalURL(userId);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};

    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > trimThreshold) {
        lines = lines.mid(lines.size() - trimmedLineCount);
        // A failed rewrite leaves the long file for the next load; the ids kept are the same.
        AppPaths::writeOwnerOnlyFile(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    return QSet<QString>(lines.cbegin(), lines.cend());
}

void ProcessedIdJournal::appendProcessedIds(const QStringList &ids, const std::optional<QString> &userId)
{
    if (ids.isEmpty())
        return;
    const QString path = processedIdJournalURL(userId);
    QByteArray bytes = (ids.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();

    AppPaths::createOwnerOnlyFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    // A write cut short by a crash leaves a last line without its line feed; the first new id
    // must not be glued onto it.
    if (const qint64 size = file.size(); size > 0 && file.seek(size - 1)) {
        char last = 0;
        if (file.getChar(&last) && last != '\n')
            bytes.prepend('\n');
    }
    if (file.seek(file.size()))
        file.write(bytes);
}
