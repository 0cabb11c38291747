pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Onboarding
import Kestrel9.Theme

// One multiple-choice question: its symbol, its header and a card per option, or a loading state
// while the question is not there yet. A text option turns into an answer field with Continue.
Column {
    id: screen

    property OnboardingFlowModel flowModel
    property OnboardingManager manager
    property string questionId
    property string symbol
    // The question as OnboardingFlowModel gives it; empty while loading.
    property var question: ({})
    property bool showBackBar: false

    readonly property bool loaded: question !== undefined && question.options !== undefined

    // The expected-app screen puts its Back row 16 above the question; the question's own
    // elements are 18 apart on both screens.
    spacing: 16

    StepTopBar {
        visible: screen.showBackBar
        width: screen.width
        manager: screen.manager
    }

    Column {
        width: screen.width
        spacing: 18

        StepSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: screen.symbol
        }

        StepHeader {
            width: screen.width
            title: screen.loaded ? screen.question.title : qsTr("One second…")
            subtitle: screen.loaded ? (screen.question.subtitle ?? "") : qsTr("Loading questions")
        }

        BusyIndicator {
            objectName: "loadingIndicator"
            visible: !screen.loaded
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
            palette.dark: Theme.textSecondary
        }

        Repeater {
            model: screen.loaded ? screen.question.options : []

            // Both forms stay built and only one shows: the card pressed to open the field must outlive
            // its own click.
            delegate: Item {
                id: row

                required property var modelData
                readonly property bool answering: screen.flowModel.selectedTextOptionId === row.modelData.id

                width: screen.width
                implicitHeight: answering ? answerBlock.implicitHeight : choice.implicitHeight

                ChoiceButton {
                    id: choice
                    objectName: "option:" + row.modelData.id
                    visible: !row.answering
                    width: row.width
                    title: row.modelData.label
                    onClicked: screen.flowModel.selectOption(screen.questionId, row.modelData.id)
                }

                Column {
                    id: answerBlock

                    // Focusing the field brings Continue into view with it.
                    readonly property bool revealsAsGroup: true

                    visible: row.answering
                    width: row.width
                    spacing: 12

                    TextField {
                        id: answerField
                        objectName: "answerField"
                        width: parent.width
                        height: 50
                        leftPadding: 14
                        rightPadding: 14
                        text: screen.flowModel.textAnswer
                        placeholderText: row.modelData.label
                        placeholderTextColor: Theme.textMuted
                        color: "white"
                        font: Theme.inputFont
                        background: Rectangle {
                            radius: 14
                            color: Theme.surfaceRaised
                            border.color: Theme.border
                            border.width: 1
                        }
                        onTextEdited: screen.flowModel.textAnswer = text
                        onAccepted: screen.flowModel.submitTextAnswer(screen.questionId)
                    }

                    PrimaryButton {
                        objectName: "continueButton"
                        width: parent.width
                        title: qsTr("Continue")
                        symbol: "arrow.right"
                        enabled: screen.flowModel.canSubmitText
                        onClicked: screen.flowModel.submitTextAnswer(screen.questionId)
                    }
                }

                onAnsweringChanged: if (answering) answerField.forceActiveFocus()
                Component.onCompleted: if (answering) answerField.forceActiveFocus()
            }
        }
    }
}
