/*
 * Paints a stored outline with the window's own QPainter each time the software renderer draws the
 * node. setShape() swaps the shape and marks the node dirty; render() later fills and strokes it,
 * and rect() reports the bounds stored with it, which must therefore cover the stroke as well.
 */
#include "chat/BubblePainterNode.h"

#include <QPainter>
#include <QPen>
#include <QQuickWindow>
#include <QSGRendererInterface>

BubblePainterNode::BubblePainterNode(QQuickWindow *window)
    : m_window(window)
{
}

void BubblePainterNode::setShape(Shape shape)
{
    m_shape = std::move(shape);
    markDirty(QSGNode::DirtyMaterial);
}

void BubblePainterNode::render(const RenderState *state)
{
    auto *painter = static_cast<QPainter *>(
        m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
    if (!painter)
        return;
    // The clip goes first: it is given in the window's coordinates.
    if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
        painter->setClipRegion(*clip, Qt::ReplaceClip);
    painter->setTransform(matrix()->toTransform());
    painter->setOpacity(inheritedOpacity());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(m_shape.outline, m_shape.fill);
    // The fill is done by now, so a bubble without a visible stroke ends here; a QPen of width 0
    // would still draw a one-pixel line.
    if (m_shape.stroke.alpha() == 0 || m_shape.strokeWidth <= 0)
        return;
    QPen pen(m_shape.stroke, m_shape.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->strokePath(m_shape.outline, pen);
}

QSGRenderNode::StateFlags BubblePainterNode::changedStates() const
{
    return {};
}

QSGRenderNode::RenderingFlags BubblePainterNode::flags() const
{
    return BoundedRectRendering;
}

QRectF BubblePainterNode::rect() const
{
    return m_shape.bounds;
}
