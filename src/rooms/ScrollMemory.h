#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class ChatMessage;

// What a room's message list remembers of its scrolling: the revision counters that ask the list
// to follow new content (any change) or a message of the user's own (a send), the saved anchor and
// pin of a list that was left, and the measured heights of its cards. Observable fields store
// silently when the value is unchanged and notify otherwise. Main thread only.
class ScrollMemory : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    qint64 scrollRevision() const { return m_scrollRevision; }
    void setScrollRevision(qint64 revision);
    // The window's content changed: the list may follow it.
    void raiseScrollRevision() { setScrollRevision(m_scrollRevision + 1); }
    qint64 sendScrollRevision() const { return m_sendScrollRevision; }
    void setSendScrollRevision(qint64 revision);

    const std::optional<QString> &savedAnchorMsgId() const { return m_savedAnchorMsgId; }
    // The anchor as QML reads it: null when there is none.
    QVariant savedAnchorMsgIdValue() const;
    void setSavedAnchorMsgId(const std::optional<QString> &anchor);
    bool savedWasPinned() const { return m_savedWasPinned; }
    void setSavedWasPinned(bool pinned);

    // Remembers a measured card height; heights of 0 or less (or not a number) and changes of
    // 0.5 pt or less are ignored. Nobody is notified.
    void setCardHeight(const QString &key, double height);
    // The remembered height, -1 when none.
    double cardHeight(const QString &key) const { return m_cardHeights.value(key, -1.0); }
    const QHash<QString, double> &cardHeights() const { return m_cardHeights; }
    // Forgets card heights of messages that left `window`.
    void pruneCardHeights(const QList<std::shared_ptr<ChatMessage>> &window);
    void clearCardHeights() { m_cardHeights.clear(); }

signals:
    void scrollRevisionChanged();
    void sendScrollRevisionChanged();
    void savedAnchorMsgIdChanged();
    void savedWasPinnedChanged();

private:
    qint64 m_scrollRevision = 0;
    qint64 m_sendScrollRevision = 0;
    std::optional<QString> m_savedAnchorMsgId;
    bool m_savedWasPinned = true;
    QHash<QString, double> m_cardHeights;
};
