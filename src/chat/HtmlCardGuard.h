#pragma once

#include <QString>

// The script that keeps an HTML card's documents from making peer connections, and its links
// from ending the card. A peer connection reaches any address over TCP (a TURN server, ICE-TCP)
// without a request the card profile's interceptor could see, and the engine has no switch that
// turns peer connections off, so the guard takes the constructors away in every document of the
// card before the card's own code can reach them:
//  - in the card's document it is the first script, before anything the page runs;
//  - a frame the card makes starts on an empty document of the card's own origin, which the card
//    can reach at once (its element's contentWindow, window[0], a named frame): the guard takes
//    that frame's constructors away as soon as it exists — when the card reaches it through its
//    element, after every call that can add it to a document (appendChild, innerHTML,
//    document.write, …), when the engine reports its load, which it does while the frame is being
//    added, and before any later script runs (a mutation observer);
//  - a srcdoc frame's document gets the guard as its own first script, and the profile runs it
//    in every frame's new document as well, once the engine lets it.
// Links: a click on a link whose target is neither http nor https nor a place in the same
// document is kept from navigating, so the card stays as it is; http and https links go on to
// the card's navigation policy.
//
// The same source runs inline (HtmlCardDocument) and from the card profile (HtmlCardSandbox); it
// guards a window once (a marker property) and works on the windows of frames from the outside,
// so it needs neither eval nor the page's cooperation.
class HtmlCardGuard
{
public:
    HtmlCardGuard() = delete;

    // The guard as a script's source: it guards the window it runs in.
    static QString source();
    // The guard as a script element carrying the document's script nonce (HtmlCardDocument); it
    // removes itself once it ran, so the document looks as the agent wrote it. The srcdoc documents
    // it prepares carry the same nonce, as they are under the card's policy too.
    static QString inlineElement(const QString &nonce);
};
