import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Onboarding

// The pairing's connecting screen: the live connection state, and Back, which abandons the pairing.
Rectangle {
    id: view

    // A ConnectionState.
    required property var connectionState

    signal back()

    readonly property bool failed: ConnectingTexts.isFailed(view.connectionState)

    objectName: "ConnectingView"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12

            Button {
                objectName: "backButton"
                flat: true
                onClicked: view.back()
                contentItem: Row {
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.left"
                        size: 18
                        weight: Font.DemiBold
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Back"
                        textFormat: Text.PlainText
                        font: Theme.labelFont
                        color: Theme.textSecondary
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 24

            Item {
                Layout.fillWidth: true
                implicitHeight: 48

                Icon {
                    anchors.centerIn: parent
                    visible: view.failed
                    name: "xmark.circle"
                    size: 48
                    color: Theme.danger
                }
                Spinner {
                    anchors.centerIn: parent
                    width: 48
                    height: 48
                    visible: !view.failed
                }
            }
            Column {
                Layout.fillWidth: true
                spacing: 12

                Text {
                    objectName: "title"
                    width: parent.width
                    text: ConnectingTexts.title(view.connectionState)
                    textFormat: Text.PlainText
                    font: Theme.headingFont
                    color: Theme.textPrimary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    objectName: "subtitle"
                    width: parent.width
                    text: ConnectingTexts.subtitle(view.connectionState)
                    textFormat: Text.PlainText
                    font: Theme.subtitleFont
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            // The failure's own words, from outside: plain text only.
            Rectangle {
                objectName: "failureBox"
                Layout.fillWidth: true
                visible: view.failed
                implicitHeight: failure.implicitHeight + 20
                radius: 8
                color: Theme.errorBackground

                Text {
                    id: failure

                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    text: ConnectingTexts.failureText(view.connectionState)
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.error
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
