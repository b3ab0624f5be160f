import QtQuick
import Norvale
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// One sidebar entry: the selected one shows its accent gradient, border and glow, the filled icon and a
// bold white label; the change is animated.
Item {
    id: root
    property string label
    property string iconSelected
    property string iconIdle
    property var accentPair: [Theme.sky, Theme.sky]
    property string badgeText
    property color badgeTint: Theme.sky
    property bool selected: false
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    implicitHeight: 46
    implicitWidth: 230

    RectangularGlow {
        anchors.fill: decoration
        glowRadius: 10
        spread: 0.1
        cornerRadius: decoration.radius + glowRadius
        color: Theme.alpha(root.accentPair[0], 0.22)
        opacity: decoration.opacity
        visible: opacity > 0
    }

    Rectangle {
        id: decoration
        anchors.fill: parent
        radius: Theme.radiusMedium
        opacity: root.selected ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.animationMs; easing.type: Easing.OutCubic } }
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.alpha(root.accentPair[0], 0.26) }
            GradientStop { position: 1.0; color: Theme.alpha(root.accentPair[1], 0.08) }
        }
        border.color: Theme.alpha(root.accentPair[0], 0.45)
        border.width: 1
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMedium
        color: Qt.rgba(1, 1, 1, 0.04)
        visible: root.hovered && !root.selected
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10
        Icon {
            objectName: "navIcon"
            name: root.selected ? root.iconSelected : root.iconIdle
            size: 20
            color: root.selected ? root.accentPair[0] : Theme.textSecondary
            Behavior on color { ColorAnimation { duration: Theme.animationMs } }
        }
        Text {
            objectName: "navLabel"
            Layout.fillWidth: true
            text: root.label
            color: root.selected ? "white" : Theme.textSecondary
            font.pixelSize: 13
            font.weight: root.selected ? Font.Bold : Font.Medium
            elide: Text.ElideRight
            Behavior on color { ColorAnimation { duration: Theme.animationMs } }
        }
        Badge {
            objectName: "navBadge"
            visible: root.badgeText !== ""
            text: root.badgeText
            tint: root.badgeTint
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
