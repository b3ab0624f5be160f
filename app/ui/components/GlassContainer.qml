import QtQuick
import Norvale
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// The frosted panel: blurs what lies behind it (blurSource), then paints a fill, a border and a drop
// shadow. With clickable set it highlights on hover and reacts to clicks inside its rounded shape.
Item {
    id: root

    default property alias content: column.data
    property alias spacing: column.spacing
    property int padding: 16
    property real radius: Theme.radiusLarge
    property color fill: Theme.glassFill
    property color borderColor: Theme.glassBorder
    property real borderWidth: 1
    property color shadowColor: Qt.rgba(0, 0, 0, 0.35)
    property real shadowOffsetY: 8
    property real shadowBlur: 20
    property Item blurSource: null
    property bool clickable: false
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    RectangularGlow {
        anchors.fill: shape
        anchors.topMargin: root.shadowOffsetY
        anchors.bottomMargin: -root.shadowOffsetY
        glowRadius: root.shadowBlur / 2
        spread: 0
        color: root.shadowColor
        cornerRadius: root.radius + glowRadius
        visible: root.shadowColor.a > 0
    }

    // Blur of the backdrop under the panel, clipped to its rounded shape.
    Loader {
        anchors.fill: parent
        active: root.blurSource !== null && GraphicsInfo.api !== GraphicsInfo.Software
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                visible: false
                sourceItem: root.blurSource
                sourceRect: root.blurRect
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: behind
                radius: 50
                visible: false
            }
            Rectangle {
                id: mask
                anchors.fill: parent
                radius: root.radius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: mask
            }
        }
    }

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: root.radius
        color: root.fill
        border.color: root.borderColor
        border.width: root.borderWidth
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(1, 1, 1, 0.06)
        visible: root.clickable && root.hovered
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.padding
        spacing: 8
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.clickable
        hoverEnabled: root.clickable
        cursorShape: root.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: (mouse) => {
            if (root.insideRoundedShape(mouse.x, mouse.y))
                root.clicked()
        }
    }

    // The part of blurSource under this panel; refreshed when either moves or resizes.
    property rect blurRect: Qt.rect(0, 0, 0, 0)
    function refreshBlurRect() {
        if (blurSource)
            blurRect = mapToItem(blurSource, 0, 0, width, height)
    }
    onXChanged: refreshBlurRect()
    onYChanged: refreshBlurRect()
    onWidthChanged: refreshBlurRect()
    onHeightChanged: refreshBlurRect()
    onBlurSourceChanged: refreshBlurRect()
    Connections {
        target: root.blurSource
        ignoreUnknownSignals: true
        function onWidthChanged() { root.refreshBlurRect() }
        function onHeightChanged() { root.refreshBlurRect() }
    }

    function insideRoundedShape(px, py) {
        if (px < 0 || py < 0 || px > width || py > height)
            return false
        const r = Math.min(radius, width / 2, height / 2)
        const cx = Math.max(r, Math.min(px, width - r))
        const cy = Math.max(r, Math.min(py, height - r))
        const dx = px - cx, dy = py - cy
        return dx * dx + dy * dy <= r * r
    }
}
