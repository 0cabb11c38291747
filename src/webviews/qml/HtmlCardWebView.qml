import QtQuick
import QtWebEngine
import Kestrel9.WebViews

// The web view of one HTML card (HtmlCardBubble, through LazyHtmlCardWebView), on the card profile
// and locked down: page scripts run, but nothing is granted and no window, dialog or menu of the
// page's own opens. Its controller decides loads, measurements and navigations.
WebEngineView {
    id: view

    // The card's HtmlCardController, an initial property (HtmlCardBubble). Typed loosely: this module
    // is loaded apart from the application and reaches its objects through their meta-objects.
    required property var controller
    // The process's HtmlCardSandbox, which the card profile is made for.
    required property QtObject sandbox

    profile: WebViewProfiles.card(view.sandbox)

    backgroundColor: "transparent"

    settings.javascriptEnabled: true
    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.allowWindowActivationFromJavaScript: false
    settings.localContentCanAccessRemoteUrls: false
    settings.localContentCanAccessFileUrls: false
    settings.localStorageEnabled: false
    settings.pluginsEnabled: false
    settings.pdfViewerEnabled: false
    settings.autoLoadIconsForPage: false
    settings.touchIconsEnabled: false
    settings.dnsPrefetchEnabled: false
    settings.hyperlinkAuditingEnabled: false
    settings.focusOnNavigationEnabled: false
    settings.fullScreenSupportEnabled: false
    settings.screenCaptureEnabled: false
    settings.navigateOnDropEnabled: false
    settings.webRTCPublicInterfacesOnly: true
    settings.errorPageEnabled: false
    settings.showScrollBars: false
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    // Properties are all set by now, the card profile among them.
    Component.onCompleted: view.controller.load(view)

    onJavaScriptConsoleMessage: (level, message) => view.controller.handleConsoleMessage(message)
    onNavigationRequested: request => view.controller.decideNavigation(request)
    onNewWindowRequested: request => view.controller.decideNewWindow(request)
    onRenderProcessTerminated: (status, exitCode) => view.controller.rendererTerminated(status, exitCode)
    onUrlChanged: view.controller.noteAddress(view.url)

    onFeaturePermissionRequested: (origin, feature) => view.grantFeaturePermission(origin, feature, false)
    onRegisterProtocolHandlerRequested: request => request.reject()
    onFileSystemAccessRequested: request => request.reject()
    onFullScreenRequested: request => request.reject()
    onContextMenuRequested: request => { request.accepted = true; }
    onJavaScriptDialogRequested: request => { request.accepted = true; request.dialogReject(); }
    onFileDialogRequested: request => { request.accepted = true; request.dialogReject(); }
    onColorDialogRequested: request => { request.accepted = true; request.dialogReject(); }
    onAuthenticationDialogRequested: request => { request.accepted = true; request.dialogReject(); }
}
