import QtQuick
import Norvale
import QtQuick.Layouts

// Stand-in body of a page: its icon and title. The pages' real contents come with their own issues.
Item {
    id: root
    property string title
    property string iconName
    property color accent: Theme.sky

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: root.iconName
            size: 48
            color: Theme.alpha(root.accent, 0.7)
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.title
            color: Theme.textSecondary
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
    }
}
