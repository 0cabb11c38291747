import Kestrel9.WebViews

// The support messenger's web view. A file of its own, loaded by SupportMessengerWindow only when
// the window shows the page: importing Kestrel9.WebViews is what loads the web engine.
SupportMessengerWebView {}
