import QtQuick
import Norvale

// A small rounded tag.
Rectangle {
    id: root
    property alias text: label.text
    property color tint: Theme.sky

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 20
    radius: height / 2
    color: Theme.alpha(tint, 0.16)
    border.color: Theme.alpha(tint, 0.45)
    border.width: 1

    Text {
        id: label
        anchors.centerIn: parent
        color: root.tint
        font.pixelSize: 11
        font.weight: Font.Bold
    }
}
