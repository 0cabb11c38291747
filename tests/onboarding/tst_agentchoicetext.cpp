#include "onboarding/AgentChoiceText.h"

#include "theme/Theme.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The baseline of the sentence's line `index`, in the item's coordinates.
qreal lineBaseline(const AgentChoiceText &text, int index)
{
    const QTextLayout *layout = text.document().begin().layout();
    const QTextLine line = layout->lineAt(index);
    return layout->position().y() + line.y() + line.ascent();
}

// The lowest row where `image` has ink that `without` has not, or -1.
int lowestInkOf(const QImage &image, const QImage &without)
{
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128 && qAlpha(without.pixel(x, y)) <= 128)
                return y;
        }
    }
    return -1;
}

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// The sentence that names the two agents: its words in the label's font, 🦞 at 16 in the system
// font, and ☤ at 21 with its baseline 2 below the line's, on one line or wrapped.
class TestAgentChoiceText : public QObject
{
    Q_OBJECT

private slots:
    void readsAsOneSentenceInTheLabelsFont()
    {
        AgentChoiceText text;
        text.setFont(Theme::buttonFont());
        text.setPrefix(QStringLiteral("I have "));
        text.setSuffix(QStringLiteral(", but not <b>kestrel9</b>"));
        QCOMPARE(text.plainText(), QStringLiteral("I have OpenClaw 🦞 or Hermes ☤, but not <b>kestrel9</b>"));

        QStringList runs;
        for (auto it = text.document().begin().begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QFont font = fragment.charFormat().font();
            runs.append(fragment.text() + QLatin1Char('@') + QString::number(font.pixelSize()));
        }
        QCOMPARE(runs, (QStringList{"I have OpenClaw @12", "🦞@16", " or Hermes @12", "☤@21", ", but not <b>kestrel9</b>@12"}));
        QCOMPARE(text.sign().font.pixelSize(), 21);
        QCOMPARE(text.sign().font.family(), QFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    }

    void signSitsTwoBelowTheBaselineOfItsLine_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("one line") << 600.0 << false;
        QTest::newRow("wrapped") << 150.0 << true;
    }
    void signSitsTwoBelowTheBaselineOfItsLine()
    {
        QFETCH(qreal, width);
        QFETCH(bool, wraps);
        AgentChoiceText text;
        text.setFont(Theme::buttonFont());
        text.setPrefix(QStringLiteral("I have "));
        text.setSuffix(QStringLiteral(", but not kestrel9"));
        text.setSize(QSizeF(width, 200));
        QCOMPARE(text.document().begin().layout()->lineCount() > 1, wraps);
        QVERIFY(text.implicitHeight() >= text.document().size().height() + 2);

        const QTextLayout *layout = text.document().begin().layout();
        const int at = int(QStringLiteral("I have OpenClaw 🦞 or Hermes ").size());
        const int line = layout->lineForTextPosition(at).lineNumber();
        const AgentChoiceText::Sign sign = text.sign();
        QCOMPARE(sign.origin.y(), lineBaseline(text, line) + 2);
        QVERIFY(sign.origin.x() >= 0 && sign.origin.x() < width);

        // Drawn there: the ink the sign adds to the sentence ends where the same glyph's ink ends when
        // drawn alone at that point (at the same fraction of a pixel).
        const int height = int(text.implicitHeight()) + 10;
        QImage sentence = blank(int(width), height);
        QImage withoutSign = blank(int(width), height);
        {
            QPainter painter(&sentence);
            text.paint(&painter);
            QPainter words(&withoutSign);
            const std::unique_ptr<QTextDocument> document(text.document().clone());
            document->setTextWidth(width);
            document->drawContents(&words);
        }
        const qreal whole = std::floor(sign.origin.y());
        QImage alone = blank(64, 64);
        {
            QPainter painter(&alone);
            painter.setFont(sign.font);
            painter.setPen(Qt::white);
            painter.drawText(QPointF(0, 40 + sign.origin.y() - whole), QStringLiteral("☤"));
        }
        QCOMPARE(lowestInkOf(sentence, withoutSign), int(whole) + lowestInkOf(alone, blank(64, 64)) - 40);
    }
};

QTEST_MAIN(TestAgentChoiceText)
#include "tst_agentchoicetext.moc"
