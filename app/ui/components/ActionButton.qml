import QtQuick
import Norvale
import QtQuick.Controls.Basic

// A dialog button: icon and text; outlined or filled with the accent; a spinner replaces the icon while busy.
Rectangle {
    id: root
    property string text
    property string iconName
    property color accent: Theme.primary
    property bool filled: false
    property bool busy: false
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    implicitHeight: 44
    implicitWidth: row.implicitWidth + 32
    radius: Theme.radiusMedium
    opacity: enabled ? 1.0 : 0.5
    color: filled ? (hovered ? Qt.lighter(accent, 1.1) : accent) : (hovered ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.04))
    border.color: filled ? "transparent" : Qt.rgba(1, 1, 1, 0.16)
    border.width: 1

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Item {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                name: root.iconName
                size: 18
                visible: !root.busy
                color: root.filled ? "#04130C" : Theme.textPrimary
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 18
                height: 18
                padding: 0
                running: root.busy
                visible: root.busy
            }
        }
        Text {
            text: root.text
            anchors.verticalCenter: parent.verticalCenter
            color: root.filled ? "#04130C" : Theme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
