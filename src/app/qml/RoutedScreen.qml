import QtQuick

// One of the two places a routed screen is shown in, so that a leaving screen can fade out while
// the next fades in. A leaving screen takes no input. A screen with a `presence` property follows
// the fade with it (the celebration card's scale).
Loader {
    id: place

    property bool leaving: false

    anchors.fill: parent
    enabled: !place.leaving
    visible: !place.leaving || place.opacity > 0
    onLoaded: {
        // Only some screens have the property: the linter cannot know which.
        if (place.item && place.item["presence"] !== undefined) // qmllint disable
            place.item["presence"] = Qt.binding(() => place.opacity) // qmllint disable
    }
}
