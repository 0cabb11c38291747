#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <optional>

// The pieces of one confetti burst and where each is at a moment: made once, from the intensity,
// with every value drawn at random; a frame only evaluates the closed form of each piece's fall
// (straight down at constant speed, drifting sideways, fading out over its last 15 %).
class ConfettiBurst : public QObject
{
    Q_OBJECT

public:
    struct Piece {
        double x = 0;        // start, as a fraction of the width
        double delay = 0;    // seconds before the fall begins
        double duration = 0; // seconds the fall takes
        double drift = 0;    // sideways travel over the whole fall
        double size = 0;
        QColor color;
        std::optional<QString> emoji;
    };

    // max(8, integer part of intensity × 90).
    static qint64 pieceCount(double intensity);
    // Every fourth piece, from the first, is an emoji.
    static QList<Piece> makePieces(double intensity, QRandomGenerator &random);
    static const QList<QColor> &palette();
    static const QStringList &emoji();

    // How far through its fall a piece is at `elapsed` seconds after the start, 0 to 1; none
    // before it begins (it is not drawn then).
    static std::optional<double> fallProgress(double elapsed, double delay, double duration);
    static double opacityAt(double t);
    // The piece's point: the top-left corner of a strip, the centre of an emoji.
    static double yAt(double t, double height);
    static double xAt(double x, double drift, double t, double width);

    explicit ConfettiBurst(QObject *parent = nullptr);

    double intensity() const { return m_intensity; }
    // The first setting makes the pieces; they stay as made for the life of the burst.
    void setIntensity(double intensity);
    const QList<Piece> &pieces() const { return m_pieces; }

signals:
    void piecesChanged();

private:
    double m_intensity = 0;
    bool m_made = false;
    QList<Piece> m_pieces;
};
