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

    // A fresh nonce for one document: 32 hex digits from the system's random source.
    static QString newNonce();

    // `html` with `nonce` on every script element its text opens ("<script" followed by white
    // space, ">" or "/", in any letter case), wherever the text stands: in the markup, in a srcdoc
    // attribute, in a script's string that document.write() hands back to the parser.
    static QString withNonce(const QString &html, const QString &nonce);

    // The document's content security policy: a script runs when it carries the nonce or a script
    // that ran added it, and event handler attributes run; a javascript: address never does. Such
    // an address would replace the card's document with one whose own first scripts run before any
    // guard could (the engine runs the profile's scripts in a new document only after them).
    static QString policyElement(const QString &nonce);

    // `html` with the policy and the guard (HtmlCardGuard) placed where they take effect before
    // anything the page runs: after a leading doctype (so the page keeps its rendering mode), else
    // at the very start; both end up in the document's head.
    static QString withGuard(const QString &html, const QString &nonce);

    // What a card view loads: `html` with the viewport tag, its scripts carrying a fresh nonce,
    // the policy and the guard.
    static QString prepare(const QString &html);
    static QString prepare(const QString &html, const QString &nonce);

    // Whether the web engine can take `prepared` as an HTML string. It turns the text into a
    // percent-encoded data: address, and refuses addresses over Chromium's 2 MiB limit.
    static bool fitsInDataUrl(const QString &prepared);
    static constexpr qsizetype dataUrlLimit = 2 * 1024 * 1024;
    // Room left under the limit, so a document near it never depends on how exactly the engine
    // spells the address.
    static constexpr qsizetype dataUrlMargin = 64 * 1024;

private:
    static qsizetype guardPosition(const QString &html);
};
