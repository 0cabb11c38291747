import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The slim notice above the conversation while a newer build is recommended. It keeps no state:
// whoever places it decides when it shows (UpgradeBannerModel) and what closing it does (`dismiss`).
// The version may come from a server, so it shows as plain text.
Rectangle {
    id: banner

    // "" when the policy named none.
    property string recommendedVersion

    // The close button was pressed.
    signal dismiss()

    objectName: "UpgradeRecommendedBanner"
    color: Theme.surface
    implicitWidth: row.implicitWidth + 2 * 14
    implicitHeight: row.implicitHeight + 2 * 10

    // The sign, the two lines taking what is left, and the close button, centred on one line.
    Item {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        implicitWidth: sign.implicitWidth + 12 + lines.implicitWidth + 12 + closeButton.width
        implicitHeight: Math.max(sign.implicitHeight, lines.implicitHeight, closeButton.height)

        Icon {
            id: sign

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.up.circle"
            size: 16
            weight: Font.DemiBold
        }
        Column {
            id: lines

            anchors.left: sign.right
            anchors.leftMargin: 12
            anchors.right: closeButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                width: parent.width
                text: "Update available"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textPrimary
                font: Theme.labelFont
            }
            Text {
                objectName: "recommendedVersion"
                width: parent.width
                visible: banner.recommendedVersion.length > 0
                text: "Recommended version " + banner.recommendedVersion
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                font: Theme.captionFont
            }
        }
        FlatButton {
            id: closeButton

            objectName: "closeButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            Accessible.name: "Close"
            contentItem: Icon {
                name: "xmark"
                size: 13
                weight: Font.DemiBold
                color: Theme.textSecondary
            }
            onClicked: banner.dismiss()
        }
    }

    // The line along the bottom edge.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.border
    }
}
