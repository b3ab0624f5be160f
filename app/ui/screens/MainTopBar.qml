import QtQuick
import Norvale
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The global top bar: page icon and title, server chip, version chip and the update chip's place.
Item {
    id: root
    property var sync: null
    property var page: ({})

    signal serverChipClicked()

    implicitHeight: 54

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.03, 0.05, 0.09, 0.35)
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.subtleBorder
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 18
        spacing: 14

        Icon {
            objectName: "pageIcon"
            name: root.page.topIcon || ""
            size: 22
            color: root.page.topTint || Theme.sky
        }
        Text {
            objectName: "pageTitle"
            // Full width while there is room; it gives way to the chips only in a narrow window.
            Layout.preferredWidth: Math.ceil(implicitWidth) + 2
            Layout.minimumWidth: 80
            text: root.page.title || ""
            color: Theme.textPrimary
            font.pixelSize: 17
            font.weight: Font.Bold
            elide: Text.ElideRight
        }

        Rectangle {
            id: serverChip
            objectName: "serverChip"
            Layout.preferredWidth: Math.ceil(chipRow.implicitWidth) + 26
            Layout.minimumWidth: 110
            implicitHeight: 30
            radius: 15
            color: chipMouse.containsMouse ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.04)
            border.color: Theme.subtleBorder
            RowLayout {
                id: chipRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                StatusDot {
                    objectName: "topServerDot"
                    color: ScreenRules.serverDotColor(root.sync)
                }
                Text {
                    objectName: "topServerText"
                    Layout.fillWidth: true
                    text: ScreenRules.serverStatusText(root.sync)
                    color: Theme.textSecondary
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            MouseArea {
                id: chipMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.serverChipClicked()
            }
        }

        Item { Layout.fillWidth: true; Layout.preferredWidth: 0 }

        Rectangle {
            objectName: "versionChip"
            implicitWidth: versionRow.implicitWidth + 24
            implicitHeight: 30
            radius: 15
            color: Qt.rgba(1, 1, 1, 0.04)
            border.color: Theme.subtleBorder
            readonly property string tooltipText: AppInfo.displayName + " v" + AppInfo.versionName + " (Build " + AppInfo.versionCode + ")"
            Row {
                id: versionRow
                anchors.centerIn: parent
                spacing: 6
                Icon { name: "verified"; size: 16; color: Theme.sky; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "versionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "v" + AppInfo.versionName + " • Pro"
                    color: Theme.textSecondary
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            HoverHandler { id: versionHover }
            ToolTip.visible: versionHover.hovered
            ToolTip.text: tooltipText
            ToolTip.delay: 400
        }

        // The update chip's place: filled when the update model arrives.
        Item {
            objectName: "updateChipSlot"
            implicitWidth: 0
            implicitHeight: 30
        }
    }
}
