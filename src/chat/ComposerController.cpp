/*
 * Turns key presses into composer actions and the text's laid-out height into the field's height.
 * Keys are decided from the arguments alone, so nothing carries over between presses. Heights run
 * from recalculateHeight through wantedHeight to setHeight, and the scroll bar flag follows from
 * the same wanted value.
 */
#include "chat/ComposerController.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

ComposerController::ComposerController(QObject *parent)
    : QObject(parent), m_minHeight(composerMinHeight()), m_height(m_minHeight)
{
}

double ComposerController::composerMinHeight()
{
    // Measured once, at the first call, and kept for the whole process, so a later change of the
    // system font does not move the minimum. Font metrics need the QGuiApplication to exist by
    // then.
    static const double height = [] {
        const double line = std::ceil(QFontMetricsF(composerFont()).size(0, QStringLiteral("Message ...")).height());
        return std::ceil(line + verticalInsets);
    }();
    return height;
}

QFont ComposerController::composerFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

// Only stores the bound; height and scroll bar take it up at the next recalculateHeight.
void ComposerController::setMaxHeight(double height)
{
    if (height == m_maxHeight)
        return;
    m_maxHeight = height;
    emit maxHeightChanged();
}

void ComposerController::setHeight(double height)
{
    if (height == m_height)
        return;
    m_height = height;
    emit heightChanged();
}

ComposerController::KeyAction ComposerController::keyAction(int key, int modifiers, const QString &text,
                                                            int selectionStart) const
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return modifiers & (Qt::ShiftModifier | Qt::AltModifier) ? KeyAction::InsertLineBreak : KeyAction::Submit;
    case Qt::Key_Up:
        return isOnFirstLine(text, selectionStart) ? KeyAction::HistoryUp : KeyAction::Standard;
    case Qt::Key_Down:
        return isOnLastLine(text, selectionStart) ? KeyAction::HistoryDown : KeyAction::Standard;
    default:
        return KeyAction::Standard;
    }
}

bool ComposerController::isOnFirstLine(const QString &text, int selectionStart)
{
    // first() needs an index within the text, so a start of 9 in a text of 5 units counts as 5 and
    // a negative one as 0.
    const qsizetype start = std::clamp<qsizetype>(selectionStart, 0, text.size());
    return !QStringView(text).first(start).contains(QLatin1Char('\n'));
}

bool ComposerController::isOnLastLine(const QString &text, int selectionStart)
{
    const qsizetype start = std::clamp<qsizetype>(selectionStart, 0, text.size());
    return !QStringView(text).sliced(start).contains(QLatin1Char('\n'));
}

double ComposerController::wantedHeight(double usedHeight) const
{
    const double wanted = std::ceil(usedHeight + verticalInsets);
    // The maximum is applied last and wins if it is below the minimum. With the default maximum,
    // 30.2 used gives 51, and 195.5 gives 216, cut to 210.
    return std::min(std::max(wanted, m_minHeight), m_maxHeight);
}

void ComposerController::recalculateHeight(double usedHeight)
{
    const double wanted = wantedHeight(usedHeight);
    if (std::abs(m_height - wanted) > 0.5)
        setHeight(wanted);
    // Judged on the wanted height, so the flag is right even when the step above wrote nothing.
    const bool scroller = wanted >= m_maxHeight;
    if (scroller != m_showsScroller) {
        m_showsScroller = scroller;
        emit showsScrollerChanged();
    }
}
