#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPolygonF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The outline of a message bubble: round corners of 18 pt, except a small 4 pt one at the bottom
// on the sender's side (bottom right for the user, bottom left for the agent), filled and stroked.
// The stroke is centred on the outline, so half its width lies outside the bubble: the item
// reaches `outlineInset` beyond the bubble on every side and draws the outline that far inside.
// It draws as triangles with vertex colours (painted straight into the window under the software
// renderer), so a bubble costs no image or texture of its own and the bubbles batch together.
class BubbleShape : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isUser READ isUser WRITE setIsUser NOTIFY isUserChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY strokeColorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(qreal outlineInset READ outlineInset WRITE setOutlineInset NOTIFY outlineInsetChanged)

public:
    static constexpr qreal cornerRadius = 18;
    static constexpr qreal smallCornerRadius = 4;

    explicit BubbleShape(QQuickItem *parent = nullptr);

    // The outline in `rect` (y downwards): from the top edge 18 pt in from the left, clockwise,
    // each corner a tangent arc. It ends where it began without closing the subpath. Radii are
    // limited to half the shorter side, so a bubble smaller than its corners stays one round shape.
    static QPainterPath outline(const QRectF &rect, bool isUser);
    // Appends the arc of `radius` that touches the line from the current point to `corner` and the
    // line from `corner` to `towards`, with the straight piece up to it (a canvas's arcTo).
    static void addTangentArc(QPainterPath &path, const QPointF &corner, const QPointF &towards, qreal radius);
    // The outline as points, clockwise, close enough to the arcs that no corner shows at
    // `devicePixelRatio`; the first point is not repeated.
    static QPolygonF outlinePolygon(const QRectF &rect, bool isUser, qreal devicePixelRatio);

    bool isUser() const { return m_isUser; }
    void setIsUser(bool isUser);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    qreal outlineInset() const { return m_outlineInset; }
    void setOutlineInset(qreal inset);

signals:
    void isUserChanged();
    void fillColorChanged();
    void strokeColorChanged();
    void strokeWidthChanged();
    void outlineInsetChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    template <typename T, typename Signal>
    void assign(T &field, const T &value, Signal changed);

    bool m_isUser = false;
    QColor m_fillColor = Qt::transparent;
    QColor m_strokeColor = Qt::transparent;
    qreal m_strokeWidth = 1.5;
    qreal m_outlineInset = 0;
};
