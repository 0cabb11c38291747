import QtQuick
import Kestrel9.Onboarding

// Where the user starts from: an agent of their own, this app on another device, or neither. In
// connect-only runs only the first two are offered. A failed pairing's text stays under the header
// while the shell holds it, so a user sent back here sees why.
Column {
    id: screen

    property OnboardingManager manager
    property OnboardingFlowModel flowModel
    property string errorMessage

    spacing: 16

    StepSymbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "point.3.filled.connected.trianglepath.dotted"
    }

    StepHeader {
        width: screen.width
        title: qsTr("Let's connect you")
        subtitle: qsTr("Where are you starting from?")
    }

    ErrorBanner {
        width: screen.width
        message: screen.errorMessage
    }

    ChoiceButton {
        objectName: "connect:hasAgent"
        width: screen.width
        namesAgents: true
        agentPrefix: qsTr("I have ")
        agentSuffix: qsTr(", but not kestrel9")
        onClicked: screen.manager.chooseConnect(OnboardingManager.HasAgent)
    }

    ChoiceButton {
        objectName: "connect:otherDevice"
        width: screen.width
        title: qsTr("I have kestrel9 on another device")
        onClicked: screen.manager.chooseConnect(OnboardingManager.OtherDevice)
    }

    ChoiceButton {
        objectName: "connect:neither"
        visible: !screen.manager.limitedHub
        width: screen.width
        title: qsTr("I have none of these yet")
        onClicked: screen.manager.chooseConnect(OnboardingManager.Neither)
    }

    ChoiceButton {
        objectName: "connect:dontKnow"
        visible: !screen.manager.limitedHub
        width: screen.width
        title: qsTr("I don't know what any of this is")
        onClicked: screen.manager.chooseConnect(OnboardingManager.DontKnow)
    }
}
