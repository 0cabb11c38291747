#pragma once

#include "core/TaskHandle.h"
#include "rooms/RoomViewModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The decisions of a room's message list: whether it follows new content (is pinned to the bottom)
// or leaves the reader where they are, where it starts when shown, which message it keeps in place
// across room switches and older pages, when it asks for older pages, and when it declares the
// newest event read. The list view reports its geometry and which rows are on screen, and carries
// out the positioning this asks for through its signals. One per shown list; main thread only.
//
// Pinning: the list starts pinned. A report of the content's bottom edge within 120 pt of the
// visible bottom pins it; one further away unpins it only when the content is settled (its
// signature has not changed for 0.4 s), so growing content never unpins it, the reader's
// scrolling does.
class RoomMessagesController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(RoomViewModel *room READ room WRITE setRoom NOTIFY roomChanged)
    Q_PROPERTY(bool isPinnedToBottom READ isPinnedToBottom NOTIFY isPinnedToBottomChanged)
    Q_PROPERTY(double viewportHeight READ viewportHeight WRITE setViewportHeight NOTIFY viewportHeightChanged)
    Q_PROPERTY(bool hasCompletedInitialScroll READ hasCompletedInitialScroll NOTIFY hasCompletedInitialScrollChanged)
    Q_PROPERTY(bool showsOlderPageTrigger READ showsOlderPageTrigger NOTIFY showsOlderPageTriggerChanged)

public:
    static constexpr double pinDistance = 120;
    static constexpr double overscrollLimit = 240;
    static constexpr int olderPageThreshold = 150;

    explicit RoomMessagesController(QObject *parent = nullptr);
    ~RoomMessagesController() override;

    RoomViewModel *room() const { return m_room; }
    // Another room in the same list: as if this list went away and a fresh one came. Not owned; once
    // the room is gone the list reads as empty.
    void setRoom(RoomViewModel *room);

    bool isPinnedToBottom() const { return m_isPinnedToBottom; }
    double viewportHeight() const { return m_viewportHeight; }
    void setViewportHeight(double height);
    bool hasCompletedInitialScroll() const { return m_hasCompletedInitialScroll; }
    bool showsOlderPageTrigger() const { return m_showsOlderPageTrigger; }

    // The count of the window, "|", the characters of the last message's text, "|", the busy flag.
    QString contentSignature() const;
    const QString &lastContentSignature() const { return m_lastContentSignature; }
    const QSet<QUuid> &visibleMessageIds() const { return m_visibleMessageIds; }
    // A scroll to the bottom or one of its nudges is still to come.
    bool isScrollingToBottom() const { return m_pendingScrollTask && !m_pendingScrollTask->isFinished(); }
    // The oldest window message now on screen: the topmost row.
    std::optional<QUuid> firstVisibleMessage() const;

    // The list was shown (also after a room switch): positions it 0.15 s later.
    Q_INVOKABLE void appeared();
    // The list goes away: the room remembers where it was. Runs once; the destructor runs it too.
    Q_INVOKABLE void disappeared();
    // The bottom edge of the content relative to the top of the visible area, at every change.
    Q_INVOKABLE void reportContentBottom(double maxY);
    // A message row (by its `id` as text) came into view or left it.
    Q_INVOKABLE void setRowVisible(const QString &messageId, bool visible);
    // The strip above the oldest row came into view.
    Q_INVOKABLE void olderPageTriggerShown();
    Q_INVOKABLE void scrollButtonTapped();
    // Brings the bottom into view now and twice more as late layout settles.
    Q_INVOKABLE void scrollToBottom(bool animated);

signals:
    void roomChanged();
    void isPinnedToBottomChanged();
    void viewportHeightChanged();
    void hasCompletedInitialScrollChanged();
    void showsOlderPageTriggerChanged();

    // Bring the bottom anchor to the bottom edge of the visible area, animated (ease-out, 0.25 s)
    // or at once.
    void bottomRequested(bool animated);
    // Bring the row at `row` of the window to the top edge at once.
    void rowToTopRequested(int row);

private:
    void attach();
    void detach();
    void countChanged();
    void followIfPinned();
    void scheduleSignatureSync();
    void sendReadReceiptForNewest();
    void performInitialScroll();
    void updateOlderPageTrigger();
    void setPinned(bool pinned);
    int rowOf(const QUuid &id) const;
    int messageCount() const;

    QPointer<RoomViewModel> m_room;

    std::optional<TaskHandle> m_pendingScrollTask;
    bool m_isPinnedToBottom = true;
    double m_viewportHeight = 0;
    QString m_lastContentSignature;
    std::optional<TaskHandle> m_signatureSyncTask;
    QSet<QUuid> m_visibleMessageIds;
    bool m_hasCompletedInitialScroll = false;
    bool m_showsOlderPageTrigger = false;
    int m_lastCount = 0;
    bool m_hasAppeared = false;
    bool m_isLoadingOlder = false;
    bool m_hasDisappeared = false;
    // Raised at every appearance, so a positioning scheduled by an earlier one does nothing.
    quint64 m_appearance = 0;
};
