#pragma once

#include <QByteArray>
#include <QString>

// The document an HTML card view loads, made from the agent's HTML. Static operations only.
class HtmlCardDocument
{
public:
    HtmlCardDocument() = delete;

    // The 68-character viewport meta element put into documents that lack one.
    static const QString viewportTag;

    // `html` with the viewport tag: unchanged when it already names a viewport, else with the tag
    // right after the end of its first "<head" tag, else with the tag in front.
    static QString ensureViewport(const QString &html);

    // `html` with the guard script placed where it runs before anything the page runs: after a
    // leading doctype (so the page keeps its rendering mode), else at the very start.
    static QString withGuard(const QString &html);

    // What a card view loads: the guard and the viewport tag added to `html`.
    static QString prepare(const QString &html);

    // Whether the web engine can take `prepared` as an HTML string. It turns the text into a
    // percent-encoded data: address, and refuses addresses over Chromium's 2 MiB limit.
    static bool fitsInDataUrl(const QString &prepared);
    static constexpr qsizetype dataUrlLimit = 2 * 1024 * 1024;
    // Room left under the limit, so a document near it never depends on how exactly the engine
    // spells the address.
    static constexpr qsizetype dataUrlMargin = 64 * 1024;

private:
    static QString guardScript();
    static qsizetype guardPosition(const QString &html);
};
