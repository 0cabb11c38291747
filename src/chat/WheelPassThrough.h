#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QWheelEvent;

// Laid over content that would keep wheel and trackpad scrolling to itself (an HTML card's web
// view): it takes the wheel events there and hands them to the nearest enclosing Flickable (the
// message list), so the list scrolls and the content never does. Mouse buttons, touches and hover
// pass through to the content below.
class WheelPassThrough : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WheelPassThrough(QQuickItem *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    QQuickItem *enclosingFlickable() const;
};
