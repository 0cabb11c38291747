import QtQuick
import QtWebEngine
import Kestrel9.WebViews

// The web view of the support messenger on the messenger profile (SupportMessengerWindow, through
// LazySupportMessengerWebView). The vendor's messenger may run scripts, keep its storage and ask for
// files to attach; it may not reach the desktop: unknown schemes are refused, and its bridge decides
// every navigation and window request.
WebEngineView {
    id: view

    // The window's SupportMessengerBridge, an initial property. Typed loosely: this module is loaded
    // apart from the application and reaches its objects through their meta-objects.
    required property var bridge

    profile: WebViewProfiles.messenger(view.bridge.profileOwner)

    backgroundColor: "transparent"

    settings.javascriptEnabled: true
    // Links that ask for a window reach the bridge, which opens web addresses in the browser.
    settings.javascriptCanOpenWindows: true
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.allowWindowActivationFromJavaScript: false
    settings.localContentCanAccessRemoteUrls: false
    settings.localContentCanAccessFileUrls: false
    settings.pluginsEnabled: false
    settings.pdfViewerEnabled: false
    settings.hyperlinkAuditingEnabled: false
    settings.fullScreenSupportEnabled: false
    settings.screenCaptureEnabled: false
    settings.navigateOnDropEnabled: false
    settings.webRTCPublicInterfacesOnly: true
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    Component.onCompleted: view.bridge.load(view)

    onJavaScriptConsoleMessage: (level, message) => view.bridge.handleConsoleMessage(message)
    onNavigationRequested: request => view.bridge.decideNavigation(request)
    onNewWindowRequested: request => view.bridge.decideNewWindow(request)

    onFeaturePermissionRequested: (origin, feature) => view.grantFeaturePermission(origin, feature, false)
    onRegisterProtocolHandlerRequested: request => request.reject()
    onFileSystemAccessRequested: request => request.reject()
    onFullScreenRequested: request => request.reject()
}
