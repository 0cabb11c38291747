import QtQuick
import QtWebEngine
import Kestrel9.Chat
import Kestrel9.Theme

// An agent's HTML card in the message list: a full-width panel, padded 10 pt left and right, with
// rounded corners, showing the card's document in a sandboxed web view sized to what the document
// measures. Every decision is HtmlCardController's; this view wires the web view to it. Without a
// web view (the engine may not run, the view's renderer ended, the view was not on the card
// profile) the panel stays, empty.
Item {
    id: root

    // The message key, under which the measured height is remembered.
    property string cardKey
    property string html
    // The height last measured for this card, or negative when none is known.
    property real initialHeight: -1
    // What lies behind the panel; its rounded corners are drawn in this colour.
    property color cornerColor: Theme.background
    readonly property HtmlCardController controller: controller

    // A changed measurement, for the room view model to remember (RoomViewModel.setCardHeight).
    signal heightMeasured(string key, real height)

    implicitHeight: controller.shownHeight
    clip: true

    HtmlCardController {
        id: controller
        cacheKey: root.cardKey
        html: root.html
        initialHeight: root.initialHeight
        onHeightReported: (key, height) => root.heightMeasured(key, height)
    }

    Item {
        id: panel
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10

        Rectangle {
            anchors.fill: parent
            visible: !content.item
            radius: 12
            color: Theme.surface
        }

        Loader {
            id: content
            anchors.fill: parent
            active: controller.showsContent
            sourceComponent: WebEngineView {
                id: view

                profile: HtmlCardSandbox.profile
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
                Component.onCompleted: controller.load(view)

                onJavaScriptConsoleMessage: (level, message) => controller.handleConsoleMessage(message)
                onNavigationRequested: request => controller.decideNavigation(request)
                onNewWindowRequested: request => controller.decideNewWindow(request)
                onRenderProcessTerminated: (status, exitCode) => controller.rendererTerminated(status, exitCode)
                onUrlChanged: controller.noteAddress(view.url)

                // Nothing a card asks for is granted, and no dialog or menu of its own opens.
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
        }

        // The corners outside a 12 pt radius, in the colour behind the panel: a web view cannot be
        // clipped to a rounded shape, so its corners are covered instead.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -12
            radius: 24
            color: "transparent"
            border.width: 12
            border.color: root.cornerColor
        }

        WheelPassThrough {
            anchors.fill: parent

            // Watches presses on their way to the web view without taking them: a link may open
            // in the browser only right after one.
            PointHandler {
                acceptedButtons: Qt.AllButtons
                onActiveChanged: if (active) controller.notePress()
            }
        }
    }
}
