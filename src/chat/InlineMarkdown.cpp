#include "chat/InlineMarkdown.h"

#include "chat/ExternalLinks.h"

#include <QSet>
#include <QUrl>

#include <list>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

// The inline part of CommonMark (delimiter runs, the bracket stack, the emphasis rules including the
// "rule of three") with GFM's double-tilde strikethrough. Entity references and reference-style links
// are not interpreted: both would need more than the inline text to mean anything.

namespace {

struct Node {
    enum class Kind { Text, Code, Emphasis, Strong, Strike, Link };

    Kind kind = Kind::Text;
    QString text; // Text and Code
    QString href; // Link
    std::list<Node> children;
};

using NodeList = std::list<Node>;
using NodeIt = NodeList::iterator;

// A run of *, _ or ~~ that may open or close emphasis. `serial` grows along the stack; it survives
// removals, so "the opener search stopped below here" can be remembered without indices.
struct Delimiter {
    NodeIt node;
    QChar ch;
    qsizetype length;
    qsizetype originalLength;
    bool canOpen;
    bool canClose;
    qint64 serial;
};

struct Bracket {
    NodeIt node;
    bool image;
    bool active;
    size_t delimiterBottom; // delimiters pushed after this bracket start here
    qsizetype sourceStart; // where "[" or "![" begins in the source
};

struct InlineLink {
    QString destination;
    qsizetype end; // just past the closing ")"
};

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// Code point ending just before `pos`, or a line feed at the start (the edges count as white space).
char32_t codePointBefore(const QString &s, qsizetype pos)
{
    if (pos <= 0)
        return U'\n';
    const QChar low = s.at(pos - 1);
    if (low.isLowSurrogate() && pos >= 2 && s.at(pos - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(s.at(pos - 2), low);
    return low.unicode();
}

char32_t codePointAt(const QString &s, qsizetype pos)
{
    if (pos >= s.size())
        return U'\n';
    const QChar high = s.at(pos);
    if (high.isHighSurrogate() && pos + 1 < s.size() && s.at(pos + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, s.at(pos + 1));
    return high.unicode();
}

bool isWhitespace(char32_t c)
{
    return QChar::isSpace(c);
}

// Unicode punctuation and symbols, as emphasis flanking rules count them.
bool isPunctuation(char32_t c)
{
    return QChar::isPunct(c) || QChar::isSymbol(c);
}

class Parser
{
public:
    explicit Parser(const QString &source)
        : s(source)
    { }

    NodeList parse()
    {
        while (pos < s.size()) {
            const QChar c = s.at(pos);
            if (c == u'\\')
                backslash();
            else if (c == u'`')
                codeSpan();
            else if (c == u'<')
                autolink();
            else if (c == u'*' || c == u'_' || c == u'~')
                delimiterRun();
            else if (c == u'[')
                openBracket(false);
            else if (c == u'!' && pos + 1 < s.size() && s.at(pos + 1) == u'[')
                openBracket(true);
            else if (c == u']')
                closeBracket();
            else
                pending += s.at(pos++);
        }
        flushText();
        processEmphasis(0);
        return std::move(nodes);
    }

private:
    const QString &s;
    qsizetype pos = 0;
    QString pending; // literal text not yet in a node
    NodeList nodes;
    std::vector<Delimiter> delimiters;
    std::vector<Bracket> brackets;
    qint64 nextSerial = 0;
    // Backtick run lengths known to have no closing run after the current position.
    QSet<qsizetype> unclosedBacktickRuns;

    void flushText()
    {
        if (pending.isEmpty())
            return;
        nodes.push_back(Node{Node::Kind::Text, pending, {}, {}});
        pending.clear();
    }

    NodeIt pushText(const QString &text)
    {
        flushText();
        nodes.push_back(Node{Node::Kind::Text, text, {}, {}});
        return std::prev(nodes.end());
    }

    void backslash()
    {
        if (pos + 1 < s.size() && isAsciiPunctuation(s.at(pos + 1))) {
            pending += s.at(pos + 1);
            pos += 2;
        } else {
            pending += s.at(pos++);
        }
    }

    qsizetype runLength(qsizetype from, QChar c) const
    {
        qsizetype end = from;
        while (end < s.size() && s.at(end) == c)
            ++end;
        return end - from;
    }

    void codeSpan()
    {
        const qsizetype length = runLength(pos, u'`');
        const qsizetype contentStart = pos + length;
        qsizetype closer = -1;
        if (!unclosedBacktickRuns.contains(length)) {
            for (qsizetype i = contentStart; i < s.size();) {
                if (s.at(i) != u'`') {
                    ++i;
                    continue;
                }
                const qsizetype run = runLength(i, u'`');
                if (run == length) {
                    closer = i;
                    break;
                }
                i += run;
            }
        }
        if (closer < 0) {
            unclosedBacktickRuns.insert(length);
            pending += s.mid(pos, length);
            pos = contentStart;
            return;
        }
        QString content = s.mid(contentStart, closer - contentStart);
        // One space on each side lets a span start or end with a backtick; a span of spaces stays.
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' '
            && content.count(u' ') != content.size())
            content = content.mid(1, content.size() - 2);
        flushText();
        nodes.push_back(Node{Node::Kind::Code, content, {}, {}});
        pos = closer + length;
    }

    // "<scheme:...>": a link when the address may be opened, otherwise literal text as a whole.
    // Anything else starting with "<" (raw HTML included) is plain text.
    void autolink()
    {
        qsizetype i = pos + 1;
        const qsizetype schemeStart = i;
        if (i >= s.size() || s.at(i).unicode() >= 128 || !s.at(i).isLetter()) {
            pending += s.at(pos++);
            return;
        }
        while (i < s.size() && i - schemeStart < 32 && s.at(i).unicode() < 128
               && (s.at(i).isLetterOrNumber() || s.at(i) == u'+' || s.at(i) == u'.' || s.at(i) == u'-'))
            ++i;
        const qsizetype schemeLength = i - schemeStart;
        if (schemeLength < 2 || i >= s.size() || s.at(i) != u':') {
            pending += s.at(pos++);
            return;
        }
        while (i < s.size() && s.at(i) != u'>' && s.at(i) != u'<' && s.at(i).unicode() > u' ')
            ++i;
        if (i >= s.size() || s.at(i) != u'>') {
            pending += s.at(pos++);
            return;
        }
        const QString address = s.mid(pos + 1, i - pos - 1);
        const QUrl url(address, QUrl::TolerantMode);
        if (ExternalLinks::isClickable(url)) {
            flushText();
            Node link{Node::Kind::Link, {}, url.toString(QUrl::FullyEncoded), {}};
            link.children.push_back(Node{Node::Kind::Text, address, {}, {}});
            nodes.push_back(std::move(link));
        } else {
            pending += s.mid(pos, i + 1 - pos);
        }
        pos = i + 1;
    }

    void delimiterRun()
    {
        const QChar c = s.at(pos);
        const qsizetype length = runLength(pos, c);
        // Only "~~" strikes through: a single tilde is common in prose ("~5 minutes").
        if (c == u'~' && length != 2) {
            pending += s.mid(pos, length);
            pos += length;
            return;
        }
        const char32_t before = codePointBefore(s, pos);
        const char32_t after = codePointAt(s, pos + length);
        const bool leftFlanking = !isWhitespace(after)
            && (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
        const bool rightFlanking = !isWhitespace(before)
            && (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        if (c == u'_') {
            // No emphasis inside words: snake_case_names stay as they are.
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        const NodeIt node = pushText(s.mid(pos, length));
        if (canOpen || canClose)
            delimiters.push_back(Delimiter{node, c, length, length, canOpen, canClose, nextSerial++});
        pos += length;
    }

    void openBracket(bool image)
    {
        const qsizetype length = image ? 2 : 1;
        const NodeIt node = pushText(s.mid(pos, length));
        brackets.push_back(Bracket{node, image, true, delimiters.size(), pos});
        pos += length;
    }

    void closeBracket()
    {
        if (brackets.empty()) {
            pending += s.at(pos++);
            return;
        }
        const Bracket opener = brackets.back();
        const std::optional<InlineLink> link = opener.active ? inlineLink(pos + 1) : std::nullopt;
        if (!link) {
            brackets.pop_back();
            pending += s.at(pos++);
            return;
        }
        brackets.pop_back();
        const QUrl url(link->destination, QUrl::TolerantMode);
        if (opener.image || !ExternalLinks::isClickable(url)) {
            // Shown as written: the reader sees where it points, and nothing is loaded or opened.
            flushText();
            nodes.erase(opener.node, nodes.end());
            delimiters.resize(opener.delimiterBottom);
            pending += s.mid(opener.sourceStart, link->end - opener.sourceStart);
            pos = link->end;
            return;
        }
        flushText();
        processEmphasis(opener.delimiterBottom);
        Node node{Node::Kind::Link, {}, url.toString(QUrl::FullyEncoded), {}};
        node.children.splice(node.children.end(), nodes, std::next(opener.node), nodes.end());
        nodes.erase(opener.node);
        nodes.push_back(std::move(node));
        // A link never contains another link.
        for (Bracket &bracket : brackets) {
            if (!bracket.image)
                bracket.active = false;
        }
        pos = link->end;
    }

    void skipWhitespace(qsizetype &i) const
    {
        while (i < s.size() && s.at(i).isSpace())
            ++i;
    }

    // "(destination "title")" starting at `from`.
    std::optional<InlineLink> inlineLink(qsizetype from) const
    {
        if (from >= s.size() || s.at(from) != u'(')
            return std::nullopt;
        qsizetype i = from + 1;
        skipWhitespace(i);
        QString destination;
        if (i < s.size() && s.at(i) == u'<') {
            ++i;
            while (i < s.size() && s.at(i) != u'>') {
                const QChar c = s.at(i);
                if (c == u'\n' || c == u'<')
                    return std::nullopt;
                if (c == u'\\' && i + 1 < s.size() && isAsciiPunctuation(s.at(i + 1))) {
                    destination += s.at(i + 1);
                    i += 2;
                    continue;
                }
                destination += c;
                ++i;
            }
            if (i >= s.size())
                return std::nullopt;
            ++i;
        } else {
            int depth = 0;
            while (i < s.size()) {
                const QChar c = s.at(i);
                if (c == u'\\' && i + 1 < s.size() && isAsciiPunctuation(s.at(i + 1))) {
                    destination += s.at(i + 1);
                    i += 2;
                    continue;
                }
                if (c.isSpace() || c.category() == QChar::Other_Control)
                    break;
                if (c == u'(' && ++depth > 32)
                    return std::nullopt;
                if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                destination += c;
                ++i;
            }
            if (depth != 0)
                return std::nullopt;
        }
        const qsizetype beforeTitle = i;
        skipWhitespace(i);
        if (i > beforeTitle && i < s.size() && (s.at(i) == u'"' || s.at(i) == u'\'' || s.at(i) == u'(')) {
            const QChar close = s.at(i) == u'(' ? QChar(u')') : s.at(i);
            ++i;
            while (i < s.size() && s.at(i) != close) {
                if (s.at(i) == u'\\' && i + 1 < s.size())
                    ++i;
                else if (close == u')' && s.at(i) == u'(')
                    return std::nullopt;
                ++i;
            }
            if (i >= s.size())
                return std::nullopt;
            ++i;
            skipWhitespace(i);
        }
        if (i >= s.size() || s.at(i) != u')')
            return std::nullopt;
        return InlineLink{destination, i + 1};
    }

    static Node::Kind emphasisKind(QChar c, qsizetype used)
    {
        if (c == u'~')
            return Node::Kind::Strike;
        return used == 2 ? Node::Kind::Strong : Node::Kind::Emphasis;
    }

    // Pairs the delimiters from `bottom` up, innermost first, wrapping what lies between a pair into
    // an emphasis node; leaves the stack cut back to `bottom`.
    void processEmphasis(size_t bottom)
    {
        const qint64 initialFloor = bottom == 0 ? -1 : delimiters[bottom - 1].serial;
        // For each kind of closer, the serial at and below which no opener can match it.
        std::map<std::tuple<char16_t, bool, qsizetype>, qint64> floors;
        size_t closerIndex = bottom;
        while (closerIndex < delimiters.size()) {
            if (!delimiters[closerIndex].canClose) {
                ++closerIndex;
                continue;
            }
            const Delimiter closer = delimiters[closerIndex];
            const auto kind = std::make_tuple(closer.ch.unicode(), closer.canOpen, closer.originalLength % 3);
            const auto floorIt = floors.find(kind);
            const qint64 floor = floorIt == floors.end() ? initialFloor : floorIt->second;

            std::optional<size_t> openerIndex;
            for (size_t i = closerIndex; i-- > bottom && delimiters[i].serial > floor;) {
                const Delimiter &candidate = delimiters[i];
                if (candidate.ch != closer.ch || !candidate.canOpen)
                    continue;
                const bool ruleOfThree = (closer.canOpen || candidate.canClose)
                    && (candidate.originalLength + closer.originalLength) % 3 == 0
                    && !(candidate.originalLength % 3 == 0 && closer.originalLength % 3 == 0);
                if (closer.ch != u'~' && ruleOfThree)
                    continue;
                openerIndex = i;
                break;
            }

            if (!openerIndex) {
                floors[kind] = closerIndex > bottom ? delimiters[closerIndex - 1].serial : initialFloor;
                if (!closer.canOpen)
                    delimiters.erase(delimiters.begin() + qsizetype(closerIndex));
                else
                    ++closerIndex;
                continue;
            }

            Delimiter &opener = delimiters[*openerIndex];
            Delimiter &closing = delimiters[closerIndex];
            const qsizetype used = closer.ch == u'~' ? 2 : (opener.length >= 2 && closing.length >= 2 ? 2 : 1);
            opener.length -= used;
            closing.length -= used;
            opener.node->text.chop(used);
            closing.node->text.remove(0, used);

            Node wrapped{emphasisKind(closer.ch, used), {}, {}, {}};
            wrapped.children.splice(wrapped.children.end(), nodes, std::next(opener.node), closing.node);
            nodes.insert(closing.node, std::move(wrapped));

            delimiters.erase(delimiters.begin() + qsizetype(*openerIndex) + 1,
                             delimiters.begin() + qsizetype(closerIndex));
            closerIndex = *openerIndex + 1;
            if (delimiters[*openerIndex].length == 0) {
                nodes.erase(delimiters[*openerIndex].node);
                delimiters.erase(delimiters.begin() + qsizetype(*openerIndex));
                --closerIndex;
            }
            if (delimiters[closerIndex].length == 0) {
                nodes.erase(delimiters[closerIndex].node);
                delimiters.erase(delimiters.begin() + qsizetype(closerIndex));
            }
        }
        delimiters.resize(bottom);
    }
};

// Escaped text for a pre-wrap span: every source line break becomes exactly one break.
void appendText(QString &out, const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    escaped.replace(u'\r', u'\n');
    escaped.replace(QChar(0x0085), u'\n');
    escaped.replace(QChar(QChar::ParagraphSeparator), u'\n');
    escaped.replace(QChar(QChar::LineSeparator), QLatin1String("<br />"));
    out += escaped;
}

QString codeSpanStyle(const QFont &font)
{
    QString family = font.family();
    family.remove(u'\'').remove(u'"').remove(u';').remove(u'<').remove(u'>').remove(u'&');
    const QString size = font.pointSizeF() > 0 ? QString::number(font.pointSizeF()) + QLatin1String("pt")
                                               : QString::number(font.pixelSize()) + QLatin1String("px");
    return QLatin1String("font-family:'") + family + QLatin1String("'; font-size:") + size + u';';
}

void render(const NodeList &nodes, const QString &codeStyle, QString &out)
{
    for (const Node &node : nodes) {
        switch (node.kind) {
        case Node::Kind::Text:
            appendText(out, node.text);
            break;
        case Node::Kind::Code:
            out += QLatin1String("<span style=\"") + codeStyle + QLatin1String("\">");
            appendText(out, node.text);
            out += QLatin1String("</span>");
            break;
        case Node::Kind::Emphasis:
            out += QLatin1String("<i>");
            render(node.children, codeStyle, out);
            out += QLatin1String("</i>");
            break;
        case Node::Kind::Strong:
            out += QLatin1String("<b>");
            render(node.children, codeStyle, out);
            out += QLatin1String("</b>");
            break;
        case Node::Kind::Strike:
            out += QLatin1String("<s>");
            render(node.children, codeStyle, out);
            out += QLatin1String("</s>");
            break;
        case Node::Kind::Link:
            out += QLatin1String("<a href=\"") + node.href.toHtmlEscaped() + QLatin1String("\">");
            render(node.children, codeStyle, out);
            out += QLatin1String("</a>");
            break;
        }
    }
}

} // namespace

QString InlineMarkdown::toRichText(const QString &text, const QFont &codeFont)
{
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    render(Parser(text).parse(), codeSpanStyle(codeFont), out);
    out += QLatin1String("</span>");
    return out;
}
