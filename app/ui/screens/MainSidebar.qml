import QtQuick
import Norvale
import QtQuick.Layouts

// The main screen's left column: brand, server status, navigation and the storage card.
Item {
    id: root
    property var sync: null
    property var pages: []
    property int selectedIndex: 0
    property var badgeTexts: ["", "", "", ""]
    property Item blurSource: null

    signal pageChosen(int index)
    signal storageClicked()

    implicitWidth: 270

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.03, 0.05, 0.09, 0.55)
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.subtleBorder
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        anchors.leftMargin: 14
        anchors.rightMargin: 15
        spacing: 0

        // Brand block
        Item {
            objectName: "brandBlock"
            Layout.fillWidth: true
            implicitHeight: brandRow.implicitHeight
            RowLayout {
                id: brandRow
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 12
                Image {
                    source: "qrc:/qt/qml/Norvale/assets/app_icon.png"
                    sourceSize: Qt.size(88, 88)
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    smooth: true
                    mipmap: true
                }
                ColumnLayout {
                    spacing: 4
                    RowLayout {
                        spacing: 6
                        Text {
                            Layout.alignment: Qt.AlignBaseline
                            text: "NORVALE"
                            color: Theme.textPrimary
                            font.pixelSize: 18
                            font.weight: Font.Black
                            font.letterSpacing: 1.2
                        }
                        Text {
                            Layout.alignment: Qt.AlignBaseline
                            text: "STUDIO"
                            color: Theme.sky
                            font.pixelSize: 12
                            font.weight: Font.Bold
                            font.letterSpacing: 1.5
                        }
                    }
                    Badge {
                        text: "PHOTO HUB"
                        tint: Theme.violet
                        implicitHeight: 18
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.pageChosen(3)
            }
        }

        // Server status
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 18
            spacing: 8
            StatusDot {
                objectName: "sidebarServerDot"
                color: ScreenRules.serverDotColor(root.sync)
            }
            Text {
                objectName: "sidebarServerText"
                Layout.fillWidth: true
                text: ScreenRules.serverStatusText(root.sync)
                color: Theme.textSecondary
                font.family: Theme.monoFamily
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        Text {
            Layout.topMargin: 26
            Layout.bottomMargin: 10
            Layout.leftMargin: 4
            text: "KHÔNG GIAN LÀM VIỆC"
            color: Theme.textMuted
            font.pixelSize: 11
            font.weight: Font.Bold
            font.letterSpacing: 1.4
        }

        Repeater {
            model: root.pages
            delegate: NavItem {
                required property int index
                required property var modelData
                objectName: "navItem" + index
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                label: modelData.label
                iconSelected: modelData.iconSelected
                iconIdle: modelData.iconIdle
                accentPair: Theme.accentPairs[index]
                badgeTint: modelData.badgeTint
                badgeText: root.badgeTexts[index]
                selected: root.selectedIndex === index
                onClicked: root.pageChosen(index)
            }
        }

        Item { Layout.fillHeight: true }

        StorageCard {
            objectName: "storageCard"
            Layout.fillWidth: true
            sync: root.sync
            blurSource: root.blurSource
            onClicked: root.storageClicked()
        }
    }
}
