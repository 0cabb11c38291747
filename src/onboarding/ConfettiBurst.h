#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The pieces of one confetti burst and where each is at a moment: made once, from the intensity,
// with every value drawn at random; a frame only evaluates the closed form of each piece's fall
// (straight down at constant speed, drifting sideways, fading out over its last 15 %).
class ConfettiBurst : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // Set once by the view; the pieces are made at the first setting.
    Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY piecesChanged)
    // One map per piece: x, delay, duration, drift, size, color, emoji ("" for a strip).
    Q_PROPERTY(QVariantList pieces READ pieceMaps NOTIFY piecesChanged)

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
    Q_INVOKABLE static double opacityAt(double t);
    // The piece's point: the top-left corner of a strip, the centre of an emoji.
    Q_INVOKABLE static double yAt(double t, double height);
    Q_INVOKABLE static double xAt(double x, double drift, double t, double width);
    // fallProgress for QML: -1 before the piece begins.
    Q_INVOKABLE static double progressAt(double elapsed, double delay, double duration);

    explicit ConfettiBurst(QObject *parent = nullptr);

    double intensity() const { return m_intensity; }
    void setIntensity(double intensity);
    const QList<Piece> &pieces() const { return m_pieces; }
    QVariantList pieceMaps() const;

signals:
    void piecesChanged();

private:
    double m_intensity = 0;
    bool m_made = false;
    QList<Piece> m_pieces;
};
