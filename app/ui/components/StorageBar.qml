import QtQuick
import Norvale

// The drive's used share: a sliver at the least, red above 90 %, amber above 75 %.
Rectangle {
    id: root
    property real used: 0

    implicitHeight: 6
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.08)

    Rectangle {
        objectName: "barFill"
        width: root.width * ScreenRules.barFraction(root.used)
        height: parent.height
        radius: parent.radius
        color: ScreenRules.usageColor(root.used)
    }
}
