#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSGRenderNode>

class QQuickWindow;

// A bubble for Qt Quick's software renderer, which draws no custom geometry: the outline is
// painted straight into the window's picture whenever that part of it is drawn, so the bubble
// holds no image of its own there either.
class BubblePainterNode : public QSGRenderNode
{
public:
    struct Shape
    {
        QPainterPath outline;
        QColor fill;
        QColor stroke;
        qreal strokeWidth = 0;
        // What the painting may touch, in the item's coordinates.
        QRectF bounds;
    };

    explicit BubblePainterNode(QQuickWindow *window);

    void setShape(Shape shape);

    void render(const RenderState *state) override;
    StateFlags changedStates() const override;
    RenderingFlags flags() const override;
    QRectF rect() const override;

private:
    QQuickWindow *m_window;
    Shape m_shape;
};
