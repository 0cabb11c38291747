import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support

// The end of the path for users without an agent or another device: an offer to talk to the team.
// Every press hands off again; the flow stays here.
Column {
    id: screen

    property OnboardingManager manager

    spacing: 18

    StepTopBar {
        width: screen.width
        manager: screen.manager
    }

    StepSymbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "bubble.left.and.bubble.right.fill"
    }

    StepHeader {
        width: screen.width
        title: qsTr("The team would love to chat")
        subtitle: qsTr("We'd love to hear about the expectations you had from this app, so we can build it for you.")
    }

    PrimaryButton {
        objectName: "talkToTeamButton"
        width: screen.width
        title: qsTr("Talk to the team")
        symbol: "message.fill"
        onClicked: FounderChat.chatNow("onboarding_team")
    }
}
