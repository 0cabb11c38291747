import QtQuick
import QtQuick.Window
import Kestrel9.Theme

Window {
    id: window
    width: 1100
    height: 720
    minimumWidth: 720
    minimumHeight: 480
    visible: true
    title: "kestrel9"
    color: Theme.background
}
