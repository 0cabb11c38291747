import QtQuick

// The founder chat prompt. Until it lands: its default words.
ShellSheet {
    objectName: "FounderChatPromptModal"
    title: "Need a hand?"
    detail: "We noticed you might be having trouble. Would you like to chat with the team right now?"
}
