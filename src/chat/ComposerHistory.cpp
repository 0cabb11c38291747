/*
 * Steps an index through the caller's list of sent texts, towards older ones on Up and newer ones
 * on Down; the list comes in anew with each key, so the index is compared with its current size.
 */
#include "chat/ComposerHistory.h"

ComposerHistory::Outcome ComposerHistory::up(const QString &composerText, const QStringList &history)
{
    if (!composerText.isEmpty() && composerText != m_recallText)
        return {};
    if (history.isEmpty())
        return {};
    // The window may have shrunk below the remembered place: recall goes on from the newest text.
    int position = m_index.value_or(int(history.size()));
    if (position > history.size())
        position = int(history.size());
    // At the oldest text the key is still swallowed, but the composer stays as it is.
    if (position < 1)
        return {.handled = true, .text = std::nullopt};
    // With three texts, the first Up starts from position 3 and recalls index 2, the newest.
    m_index = position - 1;
    m_recallText = history.at(*m_index);
    return {.handled = true, .text = m_recallText};
}

ComposerHistory::Outcome ComposerHistory::down(const QString &composerText, const QStringList &history)
{
    if (!m_index || !m_recallText || composerText != *m_recallText)
        return {};
    if (history.isEmpty())
        return {};
    if (*m_index < history.size() - 1) {
        m_index = *m_index + 1;
        m_recallText = history.at(*m_index);
        return {.handled = true, .text = m_recallText};
    }
    reset();
    return {.handled = true, .text = QString()};
}

void ComposerHistory::reset()
{
    m_index.reset();
    m_recallText.reset();
}
