/*
 * Paints a burst as a function of the elapsed time alone. The canvas owns the burst, passes its
 * piecesChanged signal on and repaints on it, as it does on a new elapsed value. Painting asks the
 * burst's static functions for each piece's place and opacity, then draws an emoji or a rounded
 * strip.
 */
#include "onboarding/ConfettiCanvas.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ConfettiCanvas::ConfettiCanvas(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Clicks go to whatever lies below.
    setAcceptedMouseButtons(Qt::NoButton);
    connect(&m_burst, &ConfettiBurst::piecesChanged, this, &ConfettiCanvas::piecesChanged);
    connect(&m_burst, &ConfettiBurst::piecesChanged, this, [this] { update(); });
}

void ConfettiCanvas::setElapsed(double elapsed)
{
    if (elapsed == m_elapsed)
        return;
    m_elapsed = elapsed;
    emit elapsedChanged();
    update();
}

void ConfettiCanvas::paint(QPainter *painter)
{
    const double w = width();
    const double h = height();
    painter->setRenderHint(QPainter::Antialiasing);
    for (const ConfettiBurst::Piece &piece : m_burst.pieces()) {
        const std::optional<double> t = ConfettiBurst::fallProgress(m_elapsed, piece.delay, piece.duration);
        // Skips just this piece: delays are random, so a later one in the list may already be
        // falling.
        if (!t)
            continue;
        const QPointF point(ConfettiBurst::xAt(piece.x, piece.drift, *t, w), ConfettiBurst::yAt(*t, h));
        // Set, not multiplied: each piece has its own opacity.
        painter->setOpacity(ConfettiBurst::opacityAt(*t));
        if (piece.emoji) {
            QFont font = painter->font();
            font.setPixelSize(std::max(1, int(std::lround(piece.size))));
            painter->setFont(font);
            // Centred on the point with room around the glyph: size 20 at (100, 50) gives an 80 by
            // 80 box from (60, 10).
            const QRectF box(point.x() - piece.size * 2, point.y() - piece.size * 2, piece.size * 4, piece.size * 4);
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, *piece.emoji);
        } else {
            QPainterPath strip;
            strip.addRoundedRect(QRectF(point, QSizeF(piece.size, piece.size * 0.6)), 2, 2);
            painter->fillPath(strip, piece.color);
        }
    }
}
