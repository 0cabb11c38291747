import Kestrel9.Chat
import Kestrel9.WebViews

// An HTML card's web view on the card profile. A file of its own, loaded by HtmlCardBubble only when
// a card shows: importing Kestrel9.WebViews is what loads the web engine, which most chats never need.
HtmlCardWebView {
    sandbox: HtmlCardSandbox
}
