#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Recalling the texts the user sent in the active room with the composer's Up and Down keys. It
// keeps where in the list recall stands and which text it last put into the composer; a key is
// handled only while the composer still shows that text (or, for Up, is empty), so the keys move
// the caret as soon as the user edits a recalled text. Recall ends with a send, a change of room
// or stepping down past the newest text.
class ComposerHistory
{
public:
    // What a key did: whether it was handled (the composer swallows it) and, when it changed the
    // composer, the text to show.
    struct Outcome {
        bool handled = false;
        std::optional<QString> text;

        bool operator==(const Outcome &) const = default;
    };

    // `history` is the room's sent texts, oldest first; `composerText` what the composer shows.
    Outcome up(const QString &composerText, const QStringList &history);
    Outcome down(const QString &composerText, const QStringList &history);
    void reset();

    const std::optional<int> &index() const { return m_index; }
    const std::optional<QString> &recallText() const { return m_recallText; }

private:
    std::optional<int> m_index;
    std::optional<QString> m_recallText;
};
