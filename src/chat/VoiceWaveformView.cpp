/*
 * Draws the samples as a row of rounded bars, coloured by how far the progress has come. The
 * setters go through assign(), which stores, signals and requests a repaint only when the value
 * differs; paint() then reads the stored fields and takes the layout from VoiceWaveformGeometry.
 * Lists from QML are converted to numbers first and then follow the same path.
 */
#include "chat/VoiceWaveformView.h"

#include "chat/VoiceWaveformGeometry.h"

#include <QPainter>

#include <algorithm>

VoiceWaveformView::VoiceWaveformView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

// `changed` is a pointer to the property's signal, which lets one body serve all the setters. The
// field is stored before the signal, so handlers read the new value. update() only schedules
// painting, so several changes in a row can share one repaint.
template <typename T, typename Signal>
void VoiceWaveformView::assign(T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
    update();
}

void VoiceWaveformView::setSamples(const QList<qreal> &samples) { assign(m_samples, samples, &VoiceWaveformView::samplesChanged); }
QVariantList VoiceWaveformView::sampleValues() const
{
    QVariantList values;
    values.reserve(m_samples.size());
    for (qreal sample : m_samples)
        values.append(sample);
    return values;
}

void VoiceWaveformView::setSampleValues(const QVariantList &values)
{
    QList<qreal> samples;
    samples.reserve(values.size());
    for (const QVariant &value : values) {
        bool isNumber = false;
        const qreal sample = value.toDouble(&isNumber);
        // An entry that is not a number becomes 0 instead of being skipped, so the bar count and
        // the places of the other bars stay right.
        samples.append(isNumber ? sample : 0);
    }
    setSamples(samples);
}

void VoiceWaveformView::setProgress(qreal progress) { assign(m_progress, progress, &VoiceWaveformView::progressChanged); }
void VoiceWaveformView::setActiveColor(const QColor &color) { assign(m_activeColor, color, &VoiceWaveformView::activeColorChanged); }
void VoiceWaveformView::setInactiveColor(const QColor &color) { assign(m_inactiveColor, color, &VoiceWaveformView::inactiveColorChanged); }
void VoiceWaveformView::setMinimumHeight(qreal height) { assign(m_minimumHeight, height, &VoiceWaveformView::minimumHeightChanged); }
void VoiceWaveformView::setMaximumHeight(qreal height) { assign(m_maximumHeight, height, &VoiceWaveformView::maximumHeightChanged); }

void VoiceWaveformView::paint(QPainter *painter)
{
    const double w = width();
    const int count = int(m_samples.size());
    const double barWidth = VoiceWaveformGeometry::barWidth(w, count);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const double barHeight = VoiceWaveformGeometry::barHeight(m_samples[i], m_minimumHeight, m_maximumHeight);
        // Centred vertically: level 0.5 between heights 6 and 22 gives a bar of 14, which starts
        // at 7 in an item 28 high.
        const QRectF bar(VoiceWaveformGeometry::barLeft(w, count, i), (height() - barHeight) / 2, barWidth, barHeight);
        // Half the shorter side rounds the ends fully: a bar 3.1 wide and 14 high gets a radius of
        // 1.55.
        const double radius = std::min(bar.width(), bar.height()) / 2;
        painter->setBrush(VoiceWaveformGeometry::isBarActive(w, count, i, m_progress) ? m_activeColor : m_inactiveColor);
        painter->drawRoundedRect(bar, radius, radius);
    }
}
