/*
 * Claims wheel events and sends a translated copy to the nearest Flickable above this item, found
 * by walking up the parent chain; without one the event is dropped.
 */
#include "chat/WheelPassThrough.h"

#include <QCoreApplication>
#include <QWheelEvent>

WheelPassThrough::WheelPassThrough(QQuickItem *parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptTouchEvents(false);
    setAcceptHoverEvents(false);
}

QQuickItem *WheelPassThrough::enclosingFlickable() const
{
    for (QQuickItem *item = parentItem(); item; item = item->parentItem()) {
        // Matched by class name, which also finds subclasses such as ListView.
        if (item->inherits("QQuickFlickable"))
            return item;
    }
    return nullptr;
}

void WheelPassThrough::wheelEvent(QWheelEvent *event)
{
    // Taken either way: what lies below never scrolls by the wheel.
    event->accept();
    QQuickItem *flickable = enclosingFlickable();
    if (!flickable)
        return;
    const QPointF position = mapToItem(flickable, event->position());
    QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                          event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                          event->source(), event->pointingDevice());
    // The constructor takes no timestamp, so the original's is copied over.
    forwarded.setTimestamp(event->timestamp());
    QCoreApplication::sendEvent(flickable, &forwarded);
}
