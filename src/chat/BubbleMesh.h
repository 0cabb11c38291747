#pragma once

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QSGGeometry>

// A triangle strip that draws a filled, outlined convex shape with vertex colours: the inside, and
// rings along the outline for the outline's band and the soft edges a painter's antialiasing
// would give. Colours are premultiplied, as the scene graph's vertex-colour material expects.
struct BubbleMesh
{
    struct Style
    {
        QColor fill;
        QColor stroke;
        // Centred on the outline; nothing is stroked when it is 0 or the stroke is transparent.
        qreal strokeWidth = 0;
        // The width of the soft edges: one device pixel.
        qreal edgeWidth = 1;
    };

    QList<QSGGeometry::ColoredPoint2D> vertices;
    QList<quint16> indices;

    // `outline` goes clockwise on the screen (y downwards) round a convex shape, without
    // repeating its first point. Fewer than three points make an empty mesh.
    static BubbleMesh build(const QPolygonF &outline, const Style &style);
};
