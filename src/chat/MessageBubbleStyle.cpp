/*
 * Works out a bubble's sizes, spacing, colours and delivery icon from its arguments and the theme,
 * keeping no state of its own. The three status getters for views each take one part of what
 * statusIcon answers, so a new status needs adding only there.
 */
#include "chat/MessageBubbleStyle.h"

#include "theme/Theme.h"

#include <algorithm>

namespace {

QColor withOpacity(QColor color, double opacity)
{
    // The colour is a by-value copy, so the caller's theme colour keeps its own alpha.
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

MessageBubbleStyle::MessageBubbleStyle(QObject *parent)
    : QObject(parent)
{ }

QSizeF MessageBubbleStyle::imageDisplaySize(const std::optional<QSizeF> &pixelSize)
{
    // Written as negated comparisons so that a NaN side, which fails every comparison, also gets
    // the full box, as zero and negative sides do.
    if (!pixelSize || !(pixelSize->width() > 0) || !(pixelSize->height() > 0))
        return {maxImageWidth, maxImageHeight};
    const double w = pixelSize->width();
    const double h = pixelSize->height();
    // The 1.0 prevents enlarging, and the smaller ratio makes both sides fit: 440 × 280 gives
    // min(1, 0.5, 1) = 0.5, so 220 × 140.
    const double scale = std::min({1.0, maxImageWidth / w, maxImageHeight / h});
    // Keeps very thin images visible: 10 × 28000 scales by 0.01 to 0.1 × 280, and the width is
    // raised to 1.
    return {std::max(1.0, w * scale), std::max(1.0, h * scale)};
}

double MessageBubbleStyle::contentSpacing(bool hasImage, bool hasAudio, bool hasText)
{
    return int(hasImage) + int(hasAudio) + int(hasText) >= 2 ? 8 : 0;
}

QColor MessageBubbleStyle::bubbleFill(bool isUser, const QString &kind)
{
    // Tested before the side, so an unavailable message of the user's also gets the faded agent
    // colour.
    if (kind == QLatin1String("unavailable"))
        return withOpacity(Theme::agentBubble(), 0.58);
    return isUser ? Theme::background() : Theme::agentBubble();
}

QColor MessageBubbleStyle::outlineColor(bool isUser)
{
    return isUser ? QColor::fromRgb(0x71, 0x76, 0x7A) : QColor(Qt::transparent);
}

QColor MessageBubbleStyle::textColor(bool isUser)
{
    return isUser ? QColor::fromRgb(0xF3, 0xF4, 0xF6) : Theme::agentVoiceForeground();
}

QColor MessageBubbleStyle::unavailableColor()
{
    return Theme::textMuted();
}

QColor MessageBubbleStyle::imagePlaceholderColor()
{
    return withOpacity(Theme::agentBubble(), 0.7);
}

// The agent's bars take its text colour: near-black bars on its dark grey bubble would not show.
QColor MessageBubbleStyle::voiceActiveColor(bool isUser)
{
    return isUser ? QColor(Qt::white) : Theme::agentVoiceForeground();
}

QColor MessageBubbleStyle::voiceInactiveColor(bool isUser)
{
    return isUser ? withOpacity(Qt::white, 0.22) : withOpacity(Theme::agentVoiceForeground(), 0.28);
}

std::optional<MessageBubbleStyle::StatusIcon> MessageBubbleStyle::statusIcon(const QString &status)
{
    const QColor dimmedWhite = withOpacity(Qt::white, 0.55);
    if (status == QLatin1String("sending"))
        return StatusIcon{QStringLiteral("clock"), false, dimmedWhite};
    if (status == QLatin1String("sent"))
        return StatusIcon{QStringLiteral("checkmark"), false, dimmedWhite};
    // Same symbol as "sent"; only the doubling and the colour tell the two apart.
    if (status == QLatin1String("delivered"))
        return StatusIcon{QStringLiteral("checkmark"), true, QColor::fromRgb(0x53, 0xBD, 0xEB)};
    if (status == QLatin1String("failed")) // the desktop's usual alert red
        return StatusIcon{QStringLiteral("exclamationmark.triangle.fill"), false,
                          withOpacity(QColor::fromRgb(0xFF, 0x3B, 0x30), 0.85)};
    // The getters below turn this into an empty symbol, no doubling and a transparent colour.
    return std::nullopt;
}

QString MessageBubbleStyle::statusSymbol(const QString &status)
{
    const auto icon = statusIcon(status);
    return icon ? icon->symbol : QString();
}

bool MessageBubbleStyle::statusDoubled(const QString &status)
{
    const auto icon = statusIcon(status);
    return icon && icon->doubled;
}

QColor MessageBubbleStyle::statusColor(const QString &status)
{
    const auto icon = statusIcon(status);
    return icon ? icon->color : QColor(Qt::transparent);
}
