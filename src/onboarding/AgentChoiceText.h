#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QTextDocument;

// The sentence that names the two supported agents with their signs: prefix + "OpenClaw 🦞 or
// Hermes ☤" + suffix, wrapping within the item's width. The label's font and colour carry the
// words; 🦞 is set in the system font at 16, ☤ at 21 with its baseline 2 below the line's. Rich
// text has no baseline offset, so the sentence is laid out as a text document with a gap the
// width of ☤, and the sign is drawn into the gap on its own baseline.
class AgentChoiceText : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString prefix READ prefix WRITE setPrefix NOTIFY textChanged)
    Q_PROPERTY(QString suffix READ suffix WRITE setSuffix NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    static constexpr int lobsterPixelSize = 16;
    static constexpr int signPixelSize = 21;
    // How far the sign's baseline sits below the line's.
    static constexpr qreal signBaselineDrop = 2;

    // Where a laid-out sentence puts the sign: its font and the point its baseline starts at.
    struct Sign {
        QFont font;
        QPointF origin;
    };

    explicit AgentChoiceText(QQuickItem *parent = nullptr);
    ~AgentChoiceText() override;

    QString prefix() const { return m_prefix; }
    void setPrefix(const QString &prefix);
    QString suffix() const { return m_suffix; }
    void setSuffix(const QString &suffix);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // The sentence as laid out at the item's width (plain text, the sign included).
    QString plainText() const;
    const QTextDocument &document() const { return *m_document; }
    Sign sign() const;

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void fontChanged();
    void colorChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void rebuild();
    void relayout();
    int signPosition() const;

    QString m_prefix;
    QString m_suffix;
    QFont m_font;
    QColor m_color = Qt::white;
    std::unique_ptr<QTextDocument> m_document;
};
