import QtQuick
import Norvale
import QtQuick.Layouts

// The viewer mode's frame. The viewer itself (picture, zoom, siblings) comes with the photo viewer issue;
// until then the frame names the file it was opened on. It reads no state model, so no server starts.
Rectangle {
    id: root
    property string filePath

    color: "black"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 720)
        spacing: 10
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "photo_library"
            size: 48
            color: Theme.textMuted
        }
        Text {
            objectName: "viewerFileName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.filePath.split(/[\\/]/).pop()
            color: Theme.textPrimary
            font.pixelSize: 16
            elide: Text.ElideMiddle
        }
    }
}
