/*
 * Turns the item's size and properties into a rounded outline and hands it to the scene graph in
 * one of two forms. outline() chains addTangentArc() calls into a path. Under the software
 * renderer updatePaintNode() gives that path to a painter node; otherwise outlinePolygon()
 * flattens it and BubbleMesh makes the triangles. Setters and size changes only call update(), so
 * the node is brought up to date later, from whatever the properties are by then.
 */
#include "chat/BubbleShape.h"

#include "chat/BubbleMesh.h"
#include "chat/BubblePainterNode.h"

#include <QLineF>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A zero length gives a null vector instead of a division by zero; addTangentArc() tests for it to
// notice points that coincide.
QPointF unit(const QPointF &vector)
{
    const qreal length = std::hypot(vector.x(), vector.y());
    return length > 0 ? vector / length : QPointF();
}

qreal degrees(qreal radians)
{
    return radians * 180 / std::numbers::pi;
}

// Qt's arc angles are counter-clockwise with y upwards; the path's y grows downwards.
qreal angleOf(const QPointF &point, const QPointF &centre)
{
    return degrees(std::atan2(-(point.y() - centre.y()), point.x() - centre.x()));
}

} // namespace

BubbleShape::BubbleShape(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void BubbleShape::addTangentArc(QPainterPath &path, const QPointF &corner, const QPointF &towards, qreal radius)
{
    const QPointF from = path.currentPosition();
    const QPointF back = unit(from - corner);
    const QPointF ahead = unit(towards - corner);
    // Rounding can carry the product of two unit vectors slightly past 1, where acos would give
    // NaN.
    const qreal cosine = std::clamp(QPointF::dotProduct(back, ahead), qreal(-1), qreal(1));
    const qreal angle = std::acos(cosine); // between the two lines, at the corner
    // Points in line, or no radius: the arc shrinks to the corner itself.
    if (radius <= 0 || back.isNull() || ahead.isNull() || angle < 1e-9 || std::fabs(angle - std::numbers::pi) < 1e-9) {
        path.lineTo(corner);
        return;
    }
    const qreal tangentDistance = radius / std::tan(angle / 2);
    const QPointF start = corner + back * tangentDistance;
    const QPointF end = corner + ahead * tangentDistance;
    const QPointF centre = corner + unit(back + ahead) * (radius / std::sin(angle / 2));
    path.lineTo(start);
    const qreal startAngle = angleOf(start, centre);
    qreal sweep = angleOf(end, centre) - startAngle;
    // atan2 jumps between 180 and -180, so the plain difference can go the long way round. At the
    // top left corner the start can come out as -180 and the end as 90: 270 becomes -90, a
    // clockwise quarter turn.
    while (sweep > 180)
        sweep -= 360;
    while (sweep < -180)
        sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, sweep);
}

QPainterPath BubbleShape::outline(const QRectF &rect, bool isUser)
{
    // A rect of 20 by 30 gives a limit of 10: the large corners shrink to 10 and the small one
    // stays at 4. The lower bound of 0 keeps an inverted rect from giving negative radii.
    const qreal limit = std::max(qreal(0), std::min(rect.width(), rect.height()) / 2);
    const qreal big = std::min(cornerRadius, limit);
    const qreal small = std::min(smallCornerRadius, limit);
    const qreal bottomLeft = isUser ? big : small;
    const qreal bottomRight = isUser ? small : big;
    const qreal minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();

    QPainterPath path;
    // addTangentArc() takes the incoming direction from the path's current position, so each side
    // has to be drawn before its corner, in this order.
    path.moveTo(minX + big, minY);
    path.lineTo(maxX - big, minY);
    addTangentArc(path, {maxX, minY}, {maxX, minY + big}, big);
    path.lineTo(maxX, maxY - bottomRight);
    addTangentArc(path, {maxX, maxY}, {maxX - bottomRight, maxY}, bottomRight);
    path.lineTo(minX + bottomLeft, maxY);
    addTangentArc(path, {minX, maxY}, {minX, maxY - bottomLeft}, bottomLeft);
    path.lineTo(minX, minY + big);
    addTangentArc(path, {minX, minY}, {minX + big, minY}, big);
    return path;
}

// Shared by the property setters. The field is stored before the signal goes out, so handlers read
// the new value, and an equal value neither signals nor schedules a repaint.
template <typename T, typename Signal>
void BubbleShape::assign(T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
    update();
}

void BubbleShape::setIsUser(bool isUser)
{
    assign(m_isUser, isUser, &BubbleShape::isUserChanged);
}
void BubbleShape::setFillColor(const QColor &color)
{
    assign(m_fillColor, color, &BubbleShape::fillColorChanged);
}
void BubbleShape::setStrokeColor(const QColor &color)
{
    assign(m_strokeColor, color, &BubbleShape::strokeColorChanged);
}
void BubbleShape::setStrokeWidth(qreal width)
{
    assign(m_strokeWidth, width, &BubbleShape::strokeWidthChanged);
}
void BubbleShape::setOutlineInset(qreal inset)
{
    assign(m_outlineInset, inset, &BubbleShape::outlineInsetChanged);
}

QPolygonF BubbleShape::outlinePolygon(const QRectF &rect, bool isUser, qreal devicePixelRatio)
{
    // Flattened at twice the device's scale: each piece of an arc stays within a quarter pixel of it.
    const qreal scale = 2 * std::max(devicePixelRatio, qreal(1));
    // The transform is applied before the curves are flattened, so a larger scale yields more
    // points; dividing by it below returns them to item coordinates.
    const QPolygonF flattened = outline(rect, isUser).toFillPolygon(QTransform::fromScale(scale, scale));
    QPolygonF points;
    points.reserve(flattened.size());
    for (const QPointF &point : flattened) {
        const QPointF inItem = point / scale;
        if (points.isEmpty() || QLineF(points.last(), inItem).length() > 1e-3)
            points.append(inItem);
    }
    // The path ends where it began, so its last point usually repeats the first, which
    // BubbleMesh::build() does not accept.
    if (points.size() > 1 && QLineF(points.first(), points.last()).length() <= 1e-3)
        points.removeLast();
    return points;
}

void BubbleShape::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone needs no new node, since its coordinates start at the item's own origin.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

// May run on the render thread, while the GUI thread is blocked, which is why the item's
// properties can be read here. The old node belongs to this method: each path either returns it or
// deletes it.
QSGNode *BubbleShape::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QRectF bubble
        = QRectF(0, 0, width(), height()).adjusted(m_outlineInset, m_outlineInset, -m_outlineInset, -m_outlineInset);
    QQuickWindow *const shownIn = window();
    if (bubble.isEmpty() || !shownIn) {
        delete oldNode;
        return nullptr;
    }
    if (shownIn->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        // The node type tells which branch made the old node, so the cast is valid and a node of
        // the other kind is replaced.
        auto *node = oldNode && oldNode->type() == QSGNode::RenderNodeType ? static_cast<BubblePainterNode *>(oldNode)
                                                                            : nullptr;
        if (!node) {
            delete oldNode;
            node = new BubblePainterNode(shownIn);
        }
        node->setShape({outline(bubble, m_isUser), m_fillColor, m_strokeColor, m_strokeWidth,
                        QRectF(0, 0, width(), height())});
        return node;
    }

    // The soft edge is one device pixel in item units: 0.5 at a ratio of 2.
    const qreal ratio = std::max(shownIn->effectiveDevicePixelRatio(), qreal(1));
    const BubbleMesh mesh
        = BubbleMesh::build(outlinePolygon(bubble, m_isUser, ratio), {m_fillColor, m_strokeColor, m_strokeWidth, 1 / ratio});
    if (mesh.indices.isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    auto *node = oldNode && oldNode->type() == QSGNode::GeometryNodeType ? static_cast<QSGGeometryNode *>(oldNode)
                                                                         : nullptr;
    if (!node) {
        delete oldNode;
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        node->setGeometry(geometry);
        // With this flag and OwnsMaterial below, deleting the node frees its geometry and material
        // too.
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    // Reallocating does not preserve the old contents, so both arrays are filled completely,
    // through pointers fetched only afterwards.
    geometry->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    std::copy(mesh.vertices.cbegin(), mesh.vertices.cend(), geometry->vertexDataAsColoredPoint2D());
    std::copy(mesh.indices.cbegin(), mesh.indices.cend(), geometry->indexDataAsUShort());
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
