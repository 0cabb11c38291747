#pragma once

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What a message bubble decides before anything is drawn: the box an image gets, the spacing of
// its parts, its colours by side and kind, and the delivery icon of the user's own messages.
// Views read these through the QML singleton; the sizes are in points (logical pixels).
class MessageBubbleStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double maxImageWidth = 220;
    static constexpr double maxImageHeight = 280;

    // The delivery icon: one symbol, or two drawn 1.5 pt left and right of the centre.
    struct StatusIcon {
        QString symbol;
        bool doubled = false;
        QColor color;
    };

    explicit MessageBubbleStyle(QObject *parent = nullptr);

    // An image is never enlarged and fits within 220 × 280 pt with its aspect ratio kept; one whose
    // size cannot be read gets the whole box.
    static QSizeF imageDisplaySize(const std::optional<QSizeF> &pixelSize);
    // 8 pt between the parts when at least two of image, voice note and text are there; the label
    // of an unreadable message does not count as text.
    Q_INVOKABLE static double contentSpacing(bool hasImage, bool hasAudio, bool hasText);

    Q_INVOKABLE static QColor bubbleFill(bool isUser, const QString &kind);
    // Agent bubbles have no outline: their colour is clear.
    Q_INVOKABLE static QColor outlineColor(bool isUser);
    Q_INVOKABLE static QColor textColor(bool isUser);
    Q_INVOKABLE static QColor unavailableColor();
    Q_INVOKABLE static QColor imagePlaceholderColor();
    // The voice strip's played bars, unplayed bars and labels on each side.
    Q_INVOKABLE static QColor voiceActiveColor(bool isUser);
    Q_INVOKABLE static QColor voiceInactiveColor(bool isUser);

    // By the status's raw value; none for a value that is not a delivery state.
    static std::optional<StatusIcon> statusIcon(const QString &status);
    Q_INVOKABLE static QString statusSymbol(const QString &status);
    Q_INVOKABLE static bool statusDoubled(const QString &status);
    Q_INVOKABLE static QColor statusColor(const QString &status);
};
