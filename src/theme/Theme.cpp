#include "theme/Theme.h"

#include <QFontDatabase>

namespace {

// The system's fixed-width font at a given size and weight. Asking for fixed pitch as well keeps
// the fallback monospaced where the configured family lacks a weight.
//
// Sizes are in device-independent pixels, the unit of every other length in the views: a size the
// design gives in points is that many pixels, so text keeps the proportions of the layout around it
// whatever the screen's dots per inch (a point size would make text a third larger at 96 dpi).
QFont monospaced(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

Theme::Theme(QObject *parent)
    : QObject(parent)
{
}

// Function-local statics: built on first read, exactly once even under concurrent first reads.

QColor Theme::background() { static const QColor token = QColor::fromRgb(15, 15, 15); return token; }
QColor Theme::surface() { static const QColor token = QColor::fromRgb(20, 20, 20); return token; }
QColor Theme::surfaceRaised() { static const QColor token = QColor::fromRgb(30, 30, 30); return token; }
QColor Theme::border() { static const QColor token = QColor::fromRgb(42, 42, 42); return token; }
QColor Theme::textPrimary() { static const QColor token = QColor(Qt::white); return token; }
QColor Theme::textSecondary() { static const QColor token = QColor::fromRgb(156, 163, 175); return token; }
QColor Theme::textMuted() { static const QColor token = QColor::fromRgb(102, 102, 102); return token; }
QColor Theme::agentBubble() { static const QColor token = QColor::fromRgb(26, 26, 26); return token; }
QColor Theme::agentVoiceForeground() { static const QColor token = QColor::fromRgb(224, 224, 224); return token; }
QColor Theme::link() { static const QColor token = QColor::fromRgb(83, 189, 235); return token; }
QColor Theme::accent() { static const QColor token = QColor::fromRgb(236, 72, 153); return token; }
QColor Theme::warning() { static const QColor token = QColor::fromRgb(245, 158, 11); return token; }
QColor Theme::danger() { static const QColor token = QColor::fromRgb(239, 68, 68); return token; }
QColor Theme::error() { static const QColor token = QColor::fromRgb(255, 74, 74); return token; }

QColor Theme::errorBackground()
{
    static const QColor token = [] {
        QColor color = error();
        color.setAlphaF(0.1f);
        return color;
    }();
    return token;
}

QFont Theme::sidebarTitleFont() { static const QFont token = monospaced(20, QFont::Bold); return token; }
QFont Theme::titleFont() { static const QFont token = monospaced(20, QFont::Bold); return token; }
QFont Theme::subtitleFont() { static const QFont token = monospaced(11, QFont::Normal); return token; }
QFont Theme::labelFont() { static const QFont token = monospaced(11, QFont::Medium); return token; }
QFont Theme::inputFont() { static const QFont token = monospaced(12, QFont::Normal); return token; }
QFont Theme::buttonFont() { static const QFont token = monospaced(12, QFont::Medium); return token; }
QFont Theme::bodyFont() { static const QFont token = monospaced(12, QFont::Normal); return token; }
QFont Theme::captionFont() { static const QFont token = monospaced(10, QFont::Normal); return token; }
QFont Theme::headingFont() { static const QFont token = monospaced(14, QFont::Bold); return token; }
QFont Theme::sheetTitleFont() { static const QFont token = monospaced(16, QFont::Bold); return token; }
QFont Theme::sectionHeaderFont() { static const QFont token = monospaced(11, QFont::Medium); return token; }
