#pragma once

#include "onboarding/ConfettiBurst.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// Draws a confetti burst at `elapsed` seconds after it was made: every piece at its closed-form
// place and opacity, later pieces over earlier ones. It keeps no state per frame; whoever shows it
// moves `elapsed` with the display's frames.
class ConfettiCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY piecesChanged)
    Q_PROPERTY(int pieceCount READ pieceCount NOTIFY piecesChanged)
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged)

public:
    explicit ConfettiCanvas(QQuickItem *parent = nullptr);

    double intensity() const { return m_burst.intensity(); }
    void setIntensity(double intensity) { m_burst.setIntensity(intensity); }
    int pieceCount() const { return int(m_burst.pieces().size()); }
    double elapsed() const { return m_elapsed; }
    void setElapsed(double elapsed);

    void paint(QPainter *painter) override;

signals:
    void piecesChanged();
    void elapsedChanged();

private:
    ConfettiBurst m_burst;
    double m_elapsed = 0;
};
