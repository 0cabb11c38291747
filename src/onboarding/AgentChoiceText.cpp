/*
 * Lays out and paints a sentence whose last sign sits on a lowered baseline. Every change of text,
 * font or colour goes through rebuild(), which refills the text document and ends in relayout(),
 * where the implicit size is measured and a repaint requested. paint() draws the document, then
 * asks sign() where the invisible placeholder landed and draws the visible sign there. The literal
 * pieces in rebuild() and signPosition() must stay the same, or the sign lands in the wrong place.
 */
#include "onboarding/AgentChoiceText.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace {

const QString lobster = QStringLiteral("🦞");
const QString hermesSign = QStringLiteral("☤");

// The proportional system font at a pixel size, for the two signs.
QFont systemFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

AgentChoiceText::AgentChoiceText(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_document(std::make_unique<QTextDocument>())
{
    // Without a margin the implicit size is that of the text alone.
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
    rebuild();
}

AgentChoiceText::~AgentChoiceText() = default;

void AgentChoiceText::setPrefix(const QString &prefix)
{
    if (prefix == m_prefix)
        return;
    m_prefix = prefix;
    rebuild();
    emit textChanged();
}

void AgentChoiceText::setSuffix(const QString &suffix)
{
    if (suffix == m_suffix)
        return;
    m_suffix = suffix;
    rebuild();
    emit textChanged();
}

void AgentChoiceText::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    rebuild();
    emit fontChanged();
}

void AgentChoiceText::setColor(const QColor &color)
{
    // The colour is stored in the document's character formats, so a new one needs a rebuild, not
    // just a repaint.
    if (color == m_color)
        return;
    m_color = color;
    rebuild();
    emit colorChanged();
}

QString AgentChoiceText::plainText() const
{
    return m_document->toPlainText();
}

void AgentChoiceText::rebuild()
{
    m_document->clear();
    m_document->setDefaultFont(m_font);
    QTextCursor cursor(m_document.get());
    QTextCharFormat words;
    words.setFont(m_font);
    words.setForeground(m_color);
    QTextCharFormat lobsterFormat = words;
    // FontPropertiesAll replaces every font property copied from `words`, so a bold or spaced
    // label font does not carry over to the sign.
    lobsterFormat.setFont(systemFont(lobsterPixelSize), QTextCharFormat::FontPropertiesAll);
    // The sign's place: as wide and as tall as the sign, drawn in no colour; paint() draws the
    // sign itself there, lower than the text document could.
    QTextCharFormat signGap = words;
    signGap.setFont(systemFont(signPixelSize), QTextCharFormat::FontPropertiesAll);
    signGap.setForeground(Qt::transparent);

    cursor.insertText(m_prefix + QStringLiteral("OpenClaw "), words);
    cursor.insertText(lobster, lobsterFormat);
    cursor.insertText(QStringLiteral(" or Hermes "), words);
    cursor.insertText(hermesSign, signGap);
    cursor.insertText(m_suffix, words);
    relayout();
}

void AgentChoiceText::relayout()
{
    // Measured unwrapped first, so that the implicit width does not depend on the current width;
    // the second call then wraps to the item, or leaves the text on one line while the item has no
    // width.
    m_document->setTextWidth(-1);
    setImplicitWidth(std::ceil(m_document->idealWidth()));
    m_document->setTextWidth(width() > 0 ? width() : -1);
    // The sign reaches lower than the line's own descent by its drop.
    setImplicitHeight(std::ceil(m_document->size().height() + signBaselineDrop));
    update();
}

void AgentChoiceText::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only the width affects wrapping. relayout() may itself change the size through the implicit
    // width, which leads back here; the second pass measures the same ideal width, so it ends
    // there.
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

int AgentChoiceText::signPosition() const
{
    // Counted in UTF-16 units, as text document positions are. The lobster takes two, so with an
    // empty prefix the sign is at 9 + 2 + 11 = 22.
    return int((m_prefix + QStringLiteral("OpenClaw ") + lobster + QStringLiteral(" or Hermes ")).size());
}

AgentChoiceText::Sign AgentChoiceText::sign() const
{
    // One block: the sentence has no line breaks of its own.
    const QTextBlock block = m_document->begin();
    const QTextLayout *layout = block.layout();
    const int position = signPosition() - block.position();
    const QTextLine line = layout->lineForTextPosition(position);
    // Without a laid-out line the origin falls back to (0, 0).
    if (!line.isValid())
        return {systemFont(signPixelSize), {}};
    // Layout coordinates are the block's, which the document places at layout->position().
    const qreal x = line.cursorToX(position);
    // For a line at y 0 with an ascent of 20, the baseline is 20 and the sign is drawn at 22, plus
    // the layout's own offset.
    const qreal baseline = line.y() + line.ascent();
    return {systemFont(signPixelSize), layout->position() + QPointF(x, baseline + signBaselineDrop)};
}

void AgentChoiceText::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::TextAntialiasing);
    m_document->drawContents(painter);
    const Sign where = sign();
    painter->setFont(where.font);
    // The placeholder in the document is transparent, so the pen needs the label's colour for the
    // sign to match the words.
    painter->setPen(m_color);
    painter->drawText(where.origin, hermesSign);
}
