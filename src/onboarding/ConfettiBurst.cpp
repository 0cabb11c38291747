/*
 * Computes a confetti burst as stored pieces plus pure functions of time. Setting the intensity
 * draws the pieces once. A painter then turns the elapsed seconds into a progress t with
 * fallProgress and feeds t to xAt, yAt and opacityAt, so no piece changes between frames.
 */
#include "onboarding/ConfettiBurst.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double uniform(QRandomGenerator &random, double low, double high)
{
    // Both ends can occur: the draw is over the closed range.
    return low + (high - low) * (double(random.generate64()) / double(std::numeric_limits<quint64>::max()));
}

} // namespace

qint64 ConfettiBurst::pieceCount(double intensity)
{
    // The cast drops the fraction: 0.5 gives 45 pieces, while 0.05 gives 4 and is raised to 8.
    return std::max<qint64>(8, static_cast<qint64>(intensity * 90));
}

const QList<QColor> &ConfettiBurst::palette()
{
    // The desktop's system colours: red, orange, yellow, green, blue, purple, pink, cyan.
    static const QList<QColor> colours{QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0xCC, 0x00),
                                       QColor(0x34, 0xC7, 0x59), QColor(0x00, 0x7A, 0xFF), QColor(0xAF, 0x52, 0xDE),
                                       QColor(0xFF, 0x2D, 0x55), QColor(0x32, 0xAD, 0xE6)};
    return colours;
}

const QStringList &ConfettiBurst::emoji()
{
    static const QStringList symbols{QStringLiteral("🎉"), QStringLiteral("🎊"), QStringLiteral("✨"),
                                     QStringLiteral("🥳"), QStringLiteral("🎈")};
    return symbols;
}

QList<ConfettiBurst::Piece> ConfettiBurst::makePieces(double intensity, QRandomGenerator &random)
{
    const qint64 count = pieceCount(intensity);
    QList<Piece> pieces;
    pieces.reserve(count);
    for (qint64 index = 0; index < count; ++index) {
        Piece piece;
        // The order of the draws is part of the result: with a seeded generator, moving one
        // changes the values drawn after it.
        piece.x = uniform(random, 0, 1);
        piece.delay = uniform(random, 0, 0.5);
        piece.duration = uniform(random, 1.8, 2.8);
        piece.drift = uniform(random, -40, 40);
        const bool isEmoji = index % 4 == 0;
        piece.size = isEmoji ? uniform(random, 18, 26) : uniform(random, 6, 12);
        piece.color = palette().at(random.bounded(int(palette().size())));
        if (isEmoji)
            piece.emoji = emoji().at(random.bounded(int(emoji().size())));
        pieces.append(piece);
    }
    return pieces;
}

std::optional<double> ConfettiBurst::fallProgress(double elapsed, double delay, double duration)
{
    const double local = elapsed - delay;
    // The negated comparison also catches NaN, which then counts as not begun.
    if (!(local >= 0))
        return std::nullopt;
    // With delay 0.5 and duration 2, elapsed 1.5 gives 0.5, and 2.5 or later stays at 1.
    return std::min(1.0, local / duration);
}

double ConfettiBurst::opacityAt(double t)
{
    // At t = 0.925 this gives about 0.5; the max stops rounding near t = 1 from going below zero.
    return t < 0.85 ? 1.0 : std::max(0.0, 1 - (t - 0.85) / 0.15);
}

double ConfettiBurst::yAt(double t, double height)
{
    // Runs from 20 above the top edge to 20 below the bottom: a height of 600 goes from -20 to
    // 620.
    return (height + 40) * t - 20;
}

double ConfettiBurst::xAt(double x, double drift, double t, double width)
{
    return x * width + drift * t;
}

ConfettiBurst::ConfettiBurst(QObject *parent) : QObject(parent) {}

void ConfettiBurst::setIntensity(double intensity)
{
    // A later call is ignored whole, so intensity() also keeps the first value.
    if (m_made)
        return;
    m_made = true;
    m_intensity = intensity;
    m_pieces = makePieces(intensity, *QRandomGenerator::global());
    emit piecesChanged();
}
