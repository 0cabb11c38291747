#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// A waveform drawn as a row of capsule bars, those up to `progress` in `activeColor`; where the
// bars go is VoiceWaveformGeometry's. It fills the size it is given. Levels are nominally 0.08 to 1.
class VoiceWaveformView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // Taken as a variant list: Qt 6.4's compiled bindings hand a JavaScript array to a list of
    // numbers as an empty list.
    Q_PROPERTY(QVariantList samples READ sampleValues WRITE setSampleValues NOTIFY samplesChanged)
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor activeColor READ activeColor WRITE setActiveColor NOTIFY activeColorChanged)
    Q_PROPERTY(QColor inactiveColor READ inactiveColor WRITE setInactiveColor NOTIFY inactiveColorChanged)
    // The height level 0 would have: the bottom of the height scale.
    Q_PROPERTY(qreal minimumHeight READ minimumHeight WRITE setMinimumHeight NOTIFY minimumHeightChanged)
    // The height of a bar at level 1.
    Q_PROPERTY(qreal maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY maximumHeightChanged)

public:
    explicit VoiceWaveformView(QQuickItem *parent = nullptr);

    const QList<qreal> &samples() const { return m_samples; }
    void setSamples(const QList<qreal> &samples);
    QVariantList sampleValues() const;
    // Entries that are not numbers draw as the lowest level.
    void setSampleValues(const QVariantList &values);
    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);
    QColor activeColor() const { return m_activeColor; }
    void setActiveColor(const QColor &color);
    QColor inactiveColor() const { return m_inactiveColor; }
    void setInactiveColor(const QColor &color);
    qreal minimumHeight() const { return m_minimumHeight; }
    void setMinimumHeight(qreal height);
    qreal maximumHeight() const { return m_maximumHeight; }
    void setMaximumHeight(qreal height);

    void paint(QPainter *painter) override;

signals:
    void samplesChanged();
    void progressChanged();
    void activeColorChanged();
    void inactiveColorChanged();
    void minimumHeightChanged();
    void maximumHeightChanged();

private:
    template <typename T, typename Signal>
    void assign(T &field, const T &value, Signal changed);

    QList<qreal> m_samples;
    qreal m_progress = 0;
    QColor m_activeColor = Qt::white;
    QColor m_inactiveColor = QColor::fromRgbF(1, 1, 1, 0.35f);
    qreal m_minimumHeight = 6;
    qreal m_maximumHeight = 22;
};
