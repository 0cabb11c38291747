#include "chat/BubbleMesh.h"

#include <algorithm>
#include <cmath>

namespace {

struct Premultiplied
{
    qreal r = 0, g = 0, b = 0, a = 0;
};

Premultiplied premultiplied(const QColor &colour)
{
    const qreal alpha = colour.alphaF();
    return {colour.redF() * alpha, colour.greenF() * alpha, colour.blueF() * alpha, alpha};
}

qreal clampUnit(qreal value)
{
    return std::clamp(value, qreal(0), qreal(1));
}

uchar channel(qreal value)
{
    return uchar(std::lround(clampUnit(value) * 255));
}

QPointF outwardNormal(const QPointF &from, const QPointF &to)
{
    const QPointF along = to - from;
    const qreal length = std::hypot(along.x(), along.y());
    // Clockwise with y downwards: the outside is on the left of the direction of travel.
    return length > 0 ? QPointF(along.y() / length, -along.x() / length) : QPointF();
}

// How far, and which way, each point moves per unit of offset: along the mean of its two edges'
// normals, lengthened so the offset edges stay parallel to the outline (a miter, limited to 10).
QList<QPointF> offsetDirections(const QPolygonF &outline)
{
    const qsizetype count = outline.size();
    QList<QPointF> directions(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QPointF before = outwardNormal(outline[(i + count - 1) % count], outline[i]);
        const QPointF after = outwardNormal(outline[i], outline[(i + 1) % count]);
        QPointF mean = before + after;
        const qreal length = std::hypot(mean.x(), mean.y());
        if (length < 1e-9) {
            directions[i] = before.isNull() ? after : before;
            continue;
        }
        mean /= length;
        const QPointF edge = before.isNull() ? after : before;
        const qreal cosine = QPointF::dotProduct(mean, edge);
        directions[i] = mean / std::max(cosine, qreal(0.1));
    }
    return directions;
}

} // namespace

BubbleMesh BubbleMesh::build(const QPolygonF &outline, const Style &style)
{
    BubbleMesh mesh;
    const qsizetype count = outline.size();
    if (count < 3)
        return mesh;

    const bool stroked = style.stroke.alpha() > 0 && style.strokeWidth > 0;
    const qreal half = stroked ? style.strokeWidth / 2 : 0;
    const qreal edge = style.edgeWidth > 0 ? style.edgeWidth : 1;
    // The offsets from the outline (outwards positive) where a colour starts or stops changing:
    // between them it changes linearly, as the vertex colours do.
    QList<qreal> offsets{-edge / 2, edge / 2};
    if (stroked)
        offsets << -half - edge / 2 << -half + edge / 2 << half - edge / 2 << half + edge / 2;
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end(), [](qreal a, qreal b) { return std::abs(a - b) < 1e-6; }),
                  offsets.end());

    const qsizetype rings = offsets.size();
    if (rings * count > 0xffff)
        return mesh;

    // What a painter gives: the fill, then the outline's band over it, each with a soft edge.
    const Premultiplied fill = premultiplied(style.fill);
    const Premultiplied stroke = premultiplied(style.stroke);
    const auto colourAt = [&](qreal offset) {
        const qreal fillCover = clampUnit(0.5 - offset / edge);
        const qreal strokeCover = stroked ? clampUnit(0.5 + (half - std::abs(offset)) / edge) : 0;
        const qreal under = fillCover * (1 - stroke.a * strokeCover);
        return Premultiplied{stroke.r * strokeCover + fill.r * under, stroke.g * strokeCover + fill.g * under,
                             stroke.b * strokeCover + fill.b * under, stroke.a * strokeCover + fill.a * under};
    };
    const auto vertex = [](const QPointF &at, const Premultiplied &colour) {
        QSGGeometry::ColoredPoint2D point;
        point.set(float(at.x()), float(at.y()), channel(colour.r), channel(colour.g), channel(colour.b),
                  channel(colour.a));
        return point;
    };

    const QList<QPointF> directions = offsetDirections(outline);
    mesh.vertices.reserve(rings * count);
    for (const qreal offset : offsets) {
        const Premultiplied colour = colourAt(offset);
        for (qsizetype i = 0; i < count; ++i)
            mesh.vertices.append(vertex(outline[i] + directions[i] * offset, colour));
    }

    // One strip, as the scene graph's rectangles are drawn, so bubbles share their pipeline: the
    // inside zig-zags across the innermost ring, then each band between two rings goes round once.
    // Pieces are joined by repeating the end of one and the start of the next (empty triangles).
    QList<quint16> &strip = mesh.indices;
    strip.reserve(count + (rings - 1) * (2 * count + 4));
    strip << 0;
    for (qsizetype low = 1, high = count - 1; low <= high;) {
        strip << quint16(low++);
        if (low <= high)
            strip << quint16(high--);
    }
    for (qsizetype ring = 0; ring + 1 < rings; ++ring) {
        const qsizetype inner = ring * count;
        const qsizetype outer = inner + count;
        strip << strip.last() << quint16(inner);
        for (qsizetype i = 0; i <= count; ++i)
            strip << quint16(inner + i % count) << quint16(outer + i % count);
    }
    return mesh;
}
