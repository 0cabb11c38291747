import QtQuick

// The first-connection celebration. Until it lands: its words.
PlaceholderScreen {
    objectName: "ConnectedCelebrationScreen"
    title: "You're connected!"
}
