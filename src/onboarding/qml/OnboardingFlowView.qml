pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding

// The onboarding flow a new user walks before pairing: one card over a dark gradient, two progress
// dots, and the screen of the manager's current step. The view keeps no flow logic: every step change
// is the manager's, and the view follows it with a slide.
//
// The shell builds it with its one OnboardingManager and its pairing error text, and handles
// `complete` (the flow is done) and `submit(code)` (a pairing code from an embedded entry).
Item {
    id: flow

    property OnboardingManager manager
    property string errorMessage
    property bool showPairingScanner: false
    // The step screen on show (not one sliding out).
    readonly property var currentScreen: host.current ? host.current.content : null

    signal complete()
    signal submit(string code)

    OnboardingFlowModel {
        id: flowState
        manager: flow.manager
        onStepChanged: host.show(flow.manager.step, true)
        onCompleted: flow.complete()
    }

    DiagonalBackdrop {
        anchors.fill: parent
    }

    // The card keeps 24 above and below it and scrolls its content inside itself when the window is
    // lower than that.
    ScrollingCard {
        id: card
        objectName: "flowCard"
        maxWidth: 390
        spacing: 22

        Item {
            objectName: "progressDots"
            visible: flow.manager && !flow.manager.connectOnly
            width: parent.width
            height: 12

            Row {
                anchors.centerIn: parent
                spacing: 7

                Repeater {
                    model: 2
                    Rectangle {
                        required property int index
                        readonly property bool lit: index === flowState.progressIndex
                        anchors.verticalCenter: parent.verticalCenter
                        width: lit ? 8 : 6
                        height: width
                        radius: width / 2
                        color: lit ? "white" : Qt.rgba(1, 1, 1, 0.18)
                        Behavior on width {
                            NumberAnimation {
                                duration: 200
                                // Qt 6.4 ships no type for this group: the linter cannot check it.
                                easing.type: Easing.InOutQuad // qmllint disable
                            }
                        }
                        Behavior on color {
                            ColorAnimation {
                                duration: 200
                                easing.type: Easing.InOutQuad // qmllint disable
                            }
                        }
                    }
                }
            }
        }

        Item {
            id: host

            property StepSlot current: null
            property int shownStep: -1

            function show(step, animated) {
                if (current && step === shownStep)
                    return
                shownStep = step
                card.scrollToTop()
                const old = current
                const screen = flow.screenFor(step)
                current = screen ? slotComponent.createObject(host, { animated: animated }) : null
                if (current)
                    current.content = screen.createObject(current)
                if (old)
                    old.leave(animated)
            }

            width: parent.width
            height: current ? current.implicitHeight : 0
        }
    }

    function screenFor(step) {
        switch (step) {
        case OnboardingManager.PollSource: return pollSourceScreen
        case OnboardingManager.ConnectHub: return connectHubScreen
        case OnboardingManager.ConnectDevice: return addDeviceScreen
        case OnboardingManager.InstallChooser: return installChooserScreen
        case OnboardingManager.InstallChat: return installChatScreen
        case OnboardingManager.InstallSSH: return installSshScreen
        case OnboardingManager.PollExpected: return pollExpectedScreen
        case OnboardingManager.TeamOffer: return teamOfferScreen
        }
        return null
    }

    Component {
        id: slotComponent
        StepSlot { width: host.width }
    }

    Component {
        id: pollSourceScreen
        PollQuestionScreen {
            flowModel: flowState
            manager: flow.manager
            questionId: "heard_from"
            symbol: "sparkles"
            question: flowState.heardFromQuestion
        }
    }

    Component {
        id: pollExpectedScreen
        PollQuestionScreen {
            flowModel: flowState
            manager: flow.manager
            questionId: "expected_app"
            symbol: "questionmark.bubble.fill"
            question: flowState.expectedQuestion
            showBackBar: true
        }
    }

    Component {
        id: connectHubScreen
        ConnectHubScreen {
            manager: flow.manager
            flowModel: flowState
            errorMessage: flow.errorMessage
        }
    }

    Component {
        id: addDeviceScreen
        AddDeviceScreen {
            manager: flow.manager
            errorMessage: flow.errorMessage
            showPairingScanner: flow.showPairingScanner
            onShowPairingScannerChanged: flow.showPairingScanner = showPairingScanner
            onSubmit: code => flow.submit(code)
        }
    }

    Component {
        id: installChooserScreen
        InstallChooserScreen {
            manager: flow.manager
            flowModel: flowState
        }
    }

    Component {
        id: installChatScreen
        InstallScreen {
            manager: flow.manager
            flowModel: flowState
            errorMessage: flow.errorMessage
            method: OnboardingManager.Chat
            onSubmit: code => flow.submit(code)
        }
    }

    Component {
        id: installSshScreen
        InstallScreen {
            manager: flow.manager
            flowModel: flowState
            errorMessage: flow.errorMessage
            method: OnboardingManager.SSH
            onSubmit: code => flow.submit(code)
        }
    }

    Component {
        id: teamOfferScreen
        TeamOfferScreen {
            manager: flow.manager
        }
    }

    function appear() {
        if (!flow.manager)
            return
        flow.manager.start()
        host.show(flow.manager.step, false)
    }

    onVisibleChanged: if (visible) appear()
    onManagerChanged: appear()
    Component.onCompleted: appear()
}
