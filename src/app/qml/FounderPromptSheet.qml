import QtQuick
import Kestrel9.Support
import Kestrel9.App

// The founder prompt, loaded while it is asked for (Main.qml); the popup lays itself over the window.
Item {
    FounderChatPromptModal {
        prompt: AppLifecycle.founderPrompt
        visible: AppLifecycle.showsFounderPrompt
    }
}
