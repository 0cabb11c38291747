#include "chat/InlineMarkdown.h"

#include "chat/ExternalLinks.h"

#include <QHash>
#include <QUrl>

#include <list>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

// The inline part of CommonMark (delimiter runs, the bracket stack, the emphasis rules including the
// "rule of three") with GFM's double-tilde strikethrough. Entity references and reference-style links
// are not interpreted: both would need more than the inline text to mean anything.
//
// Every step is bounded so that the work grows with the text's length alone, whatever an agent
// writes: the delimiter stack is a linked list (a matched pair drops what lies between it in one
// pass, and each delimiter is dropped once), the search for an opener stops at the lowest point a
// failed search of the same kind reached (CommonMark's "openers bottom"), a closing backtick run
// is found through an index of the runs built once, and an emphasis or link does not wrap the
// nodes it spans: it marks where its tags open and close, so no node is ever moved or copied again.

namespace {

enum class Tag { Emphasis, Strong, Strike, Link };

struct Node {
    enum class Kind { Text, Code };

    Kind kind = Kind::Text;
    QString text;
    // Tags closing before the text and opening after it, innermost first: pairs are matched from the
    // inside out, so a later pair on the same node encloses the earlier ones.
    std::vector<Tag> closes;
    std::vector<Tag> opens;
    QString href; // the link this node opens
};

using NodeList = std::list<Node>;
using NodeIt = NodeList::iterator;

// A run of *, _ or ~~ that may open or close emphasis. `serial` grows along the stack, so "at or
// above the bottom" and "above the floor" are comparisons rather than positions.
struct Delimiter {
    NodeIt node;
    QChar ch;
    qsizetype length;
    qsizetype originalLength;
    bool canOpen;
    bool canClose;
    qint64 serial;
};

using DelimiterList = std::list<Delimiter>;
using DelimiterIt = DelimiterList::iterator;

struct Bracket {
    NodeIt node;
    bool image;
    // A link may not contain another link: a "[" pushed before the latest link can open none.
    qint64 linkEpoch;
    qint64 delimiterBottom; // the serial of the first delimiter pushed after this bracket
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
    Parser(const QString &source, qint64 &work)
        : s(source)
        , steps(work)
    {
        indexBacktickRuns();
    }

    NodeList parse()
    {
        while (pos < s.size()) {
            ++steps;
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
    qint64 &steps;
    qsizetype pos = 0;
    QString pending; // literal text not yet in a node
    NodeList nodes;
    DelimiterList delimiters;
    std::vector<Bracket> brackets;
    qint64 nextSerial = 0;
    qint64 linksFormed = 0;
    // The starts of the maximal backtick runs of each length, in order, and how many of them lie
    // behind the parser already.
    QHash<qsizetype, std::vector<qsizetype>> backtickRuns;
    QHash<qsizetype, size_t> backtickRunsPassed;

    void flushText()
    {
        if (pending.isEmpty())
            return;
        nodes.push_back(Node{Node::Kind::Text, pending, {}, {}, {}});
        pending.clear();
    }

    NodeIt pushText(const QString &text)
    {
        flushText();
        nodes.push_back(Node{Node::Kind::Text, text, {}, {}, {}});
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

    qsizetype runLength(qsizetype from, QChar c)
    {
        qsizetype end = from;
        while (end < s.size() && s.at(end) == c) {
            ++end;
            ++steps;
        }
        return end - from;
    }

    void indexBacktickRuns()
    {
        for (qsizetype i = 0; i < s.size();) {
            ++steps;
            if (s.at(i) != u'`') {
                ++i;
                continue;
            }
            const qsizetype length = runLength(i, u'`');
            backtickRuns[length].push_back(i);
            i += length;
        }
    }

    // The first maximal run of `length` backticks starting at or after `from`; -1 when none.
    qsizetype backtickRunFrom(qsizetype length, qsizetype from)
    {
        const auto runs = backtickRuns.constFind(length);
        if (runs == backtickRuns.constEnd())
            return -1;
        size_t &passed = backtickRunsPassed[length];
        while (passed < runs->size() && (*runs)[passed] < from) {
            ++passed;
            ++steps;
        }
        return passed < runs->size() ? (*runs)[passed] : -1;
    }

    void codeSpan()
    {
        const qsizetype length = runLength(pos, u'`');
        const qsizetype contentStart = pos + length;
        const qsizetype closer = backtickRunFrom(length, contentStart);
        if (closer < 0) {
            pending += s.mid(pos, length);
            pos = contentStart;
            return;
        }
        QString content = s.mid(contentStart, closer - contentStart);
        steps += content.size();
        // One space on each side lets a span start or end with a backtick; a span of spaces stays.
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' '
            && content.count(u' ') != content.size())
            content = content.mid(1, content.size() - 2);
        flushText();
        nodes.push_back(Node{Node::Kind::Code, content, {}, {}, {}});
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
        // Ends at the next "<" at the latest, where the next look starts: each character is looked
        // at here once.
        while (i < s.size() && s.at(i) != u'>' && s.at(i) != u'<' && s.at(i).unicode() > u' ')
            ++i;
        steps += i - pos;
        if (i >= s.size() || s.at(i) != u'>') {
            pending += s.at(pos++);
            return;
        }
        const QString address = s.mid(pos + 1, i - pos - 1);
        const QUrl url(address, QUrl::TolerantMode);
        if (ExternalLinks::isClickable(url)) {
            flushText();
            nodes.push_back(Node{Node::Kind::Text, {}, {}, {Tag::Link}, url.toString(QUrl::FullyEncoded)});
            nodes.push_back(Node{Node::Kind::Text, address, {}, {}, {}});
            nodes.push_back(Node{Node::Kind::Text, {}, {Tag::Link}, {}, {}});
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
        brackets.push_back(Bracket{node, image, linksFormed, nextSerial, pos});
        pos += length;
    }

    void closeBracket()
    {
        if (brackets.empty()) {
            pending += s.at(pos++);
            return;
        }
        const Bracket opener = brackets.back();
        brackets.pop_back();
        const bool active = opener.image || opener.linkEpoch == linksFormed;
        const std::optional<InlineLink> link = active ? inlineLink(pos + 1) : std::nullopt;
        if (!link) {
            pending += s.at(pos++);
            return;
        }
        const QUrl url(link->destination, QUrl::TolerantMode);
        if (!opener.image) {
            // A link, clickable or not, ends every "[" still open before it.
            ++linksFormed;
        }
        if (opener.image || !ExternalLinks::isClickable(url)) {
            // Shown as written: the brackets and the target stay text, and the markers inside them
            // too, so the reader sees where it points and nothing is loaded or opened.
            dropDelimitersFrom(opener.delimiterBottom);
            pending += s.mid(pos, link->end - pos);
            pos = link->end;
            return;
        }
        flushText();
        processEmphasis(opener.delimiterBottom);
        opener.node->text.clear();
        opener.node->opens.push_back(Tag::Link);
        opener.node->href = url.toString(QUrl::FullyEncoded);
        nodes.push_back(Node{Node::Kind::Text, {}, {Tag::Link}, {}, {}});
        pos = link->end;
    }

    void skipWhitespace(qsizetype &i)
    {
        while (i < s.size() && s.at(i).isSpace()) {
            ++i;
            ++steps;
        }
    }

    // "(destination "title")" starting at `from`. A look that fails ends at the first white space
    // after the destination, at the title's closing quote, or at the 33rd "(" (each later "](" brings
    // one), so a character is looked at by a bounded number of them.
    std::optional<InlineLink> inlineLink(qsizetype from)
    {
        if (from >= s.size() || s.at(from) != u'(')
            return std::nullopt;
        qsizetype i = from + 1;
        skipWhitespace(i);
        QString destination;
        if (i < s.size() && s.at(i) == u'<') {
            ++i;
            while (i < s.size() && s.at(i) != u'>') {
                ++steps;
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
                ++steps;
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
                ++steps;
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

    // Forgets the delimiters from `bottom` up; their nodes stay, as the text they are.
    void dropDelimitersFrom(qint64 bottom)
    {
        while (!delimiters.empty() && delimiters.back().serial >= bottom) {
            delimiters.pop_back();
            ++steps;
        }
    }

    static Tag emphasisTag(QChar c, qsizetype used)
    {
        if (c == u'~')
            return Tag::Strike;
        return used == 2 ? Tag::Strong : Tag::Emphasis;
    }

    // Pairs the delimiters from the serial `bottom` up, innermost first, marking each pair's tags on
    // its two nodes; leaves the stack cut back to `bottom`.
    void processEmphasis(qint64 bottom)
    {
        DelimiterIt closer = delimiters.end();
        while (closer != delimiters.begin() && std::prev(closer)->serial >= bottom) {
            --closer;
            ++steps;
        }
        // For each kind of closer, the serial at and below which no opener can match it.
        const qint64 initialFloor = bottom - 1;
        std::map<std::tuple<char16_t, bool, qsizetype>, qint64> floors;
        while (closer != delimiters.end()) {
            ++steps;
            if (!closer->canClose) {
                ++closer;
                continue;
            }
            const auto kind = std::make_tuple(closer->ch.unicode(), closer->canOpen, closer->originalLength % 3);
            const auto floorIt = floors.find(kind);
            const qint64 floor = floorIt == floors.end() ? initialFloor : floorIt->second;

            std::optional<DelimiterIt> found;
            for (DelimiterIt candidate = closer; candidate != delimiters.begin();) {
                --candidate;
                ++steps;
                if (candidate->serial <= floor)
                    break;
                if (candidate->ch != closer->ch || !candidate->canOpen)
                    continue;
                const bool ruleOfThree = (closer->canOpen || candidate->canClose)
                    && (candidate->originalLength + closer->originalLength) % 3 == 0
                    && !(candidate->originalLength % 3 == 0 && closer->originalLength % 3 == 0);
                if (closer->ch != u'~' && ruleOfThree)
                    continue;
                found = candidate;
                break;
            }

            if (!found) {
                floors[kind] = closer != delimiters.begin() ? std::max(std::prev(closer)->serial, initialFloor)
                                                             : initialFloor;
                if (!closer->canOpen)
                    closer = delimiters.erase(closer);
                else
                    ++closer;
                continue;
            }

            const DelimiterIt opener = *found;
            const qsizetype used = closer->ch == u'~' ? 2 : (opener->length >= 2 && closer->length >= 2 ? 2 : 1);
            opener->length -= used;
            closer->length -= used;
            // A run is one character repeated, so either end may give up the characters used.
            opener->node->text.chop(used);
            closer->node->text.chop(used);
            const Tag tag = emphasisTag(closer->ch, used);
            opener->node->opens.push_back(tag);
            closer->node->closes.push_back(tag);

            // Nothing between the pair can match anything outside it any more.
            for (DelimiterIt between = std::next(opener); between != closer;) {
                between = delimiters.erase(between);
                ++steps;
            }
            if (opener->length == 0)
                delimiters.erase(opener);
            if (closer->length == 0)
                closer = delimiters.erase(closer);
        }
        dropDelimitersFrom(bottom);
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

void closeTag(QString &out, Tag tag)
{
    switch (tag) {
    case Tag::Emphasis:
        out += QLatin1String("</i>");
        break;
    case Tag::Strong:
        out += QLatin1String("</b>");
        break;
    case Tag::Strike:
        out += QLatin1String("</s>");
        break;
    case Tag::Link:
        out += QLatin1String("</a>");
        break;
    }
}

void openTag(QString &out, Tag tag, const Node &node, const QString &linkStyle)
{
    switch (tag) {
    case Tag::Emphasis:
        out += QLatin1String("<i>");
        break;
    case Tag::Strong:
        out += QLatin1String("<b>");
        break;
    case Tag::Strike:
        out += QLatin1String("<s>");
        break;
    case Tag::Link:
        out += QLatin1String("<a href=\"") + node.href.toHtmlEscaped() + QLatin1String("\" style=\"") + linkStyle
            + QLatin1String("\">");
        break;
    }
}

// Qt's rich-text reader takes time quadratic in the depth of nested elements: styles nest at most
// this deep, and the markers of deeper ones are consumed without a style of their own.
constexpr int maxNesting = 32;

void render(const NodeList &nodes, const QString &codeStyle, const QString &linkStyle, QString &out, qint64 &steps)
{
    // Whether each tag now open was written; tags nest, so closes come in the reverse order.
    std::vector<bool> written;
    int depth = 0;
    for (const Node &node : nodes) {
        ++steps;
        for (const Tag tag : node.closes) {
            if (!written.empty() && written.back()) {
                closeTag(out, tag);
                --depth;
            }
            if (!written.empty())
                written.pop_back();
        }
        if (node.kind == Node::Kind::Code) {
            out += QLatin1String("<span style=\"") + codeStyle + QLatin1String("\">");
            appendText(out, node.text);
            out += QLatin1String("</span>");
        } else {
            appendText(out, node.text);
        }
        for (auto tag = node.opens.rbegin(); tag != node.opens.rend(); ++tag) {
            const bool write = depth < maxNesting;
            written.push_back(write);
            if (write) {
                openTag(out, *tag, node, linkStyle);
                ++depth;
            }
        }
    }
}

} // namespace

QString InlineMarkdown::toRichText(const QString &text, const QFont &codeFont, const QColor &linkColor, qint64 *work)
{
    qint64 steps = 0;
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    const QString linkStyle = QLatin1String("color:") + linkColor.name(QColor::HexRgb) + QLatin1Char(';');
    render(Parser(text, steps).parse(), codeSpanStyle(codeFont), linkStyle, out, steps);
    out += QLatin1String("</span>");
    if (work)
        *work = steps;
    return out;
}
