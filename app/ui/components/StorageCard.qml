import QtQuick
import Norvale
import QtQuick.Layouts

// The sidebar's storage summary; a click opens the backup folder dialog.
GlassContainer {
    id: root
    property var sync: null

    clickable: true
    padding: 14
    spacing: 8
    radius: Theme.radiusLarge

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Icon { name: "storage"; size: 18; color: Theme.sky }
        Text {
            objectName: "storageTitle"
            Layout.fillWidth: true
            text: "Kho Lưu Trữ (" + (root.sync ? root.sync.driveLetter : "") + ")"
            color: Theme.textPrimary
            font.pixelSize: 13
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Icon { name: "edit"; size: 14; color: Theme.textSecondary }
    }
    Text {
        objectName: "storagePath"
        Layout.fillWidth: true
        text: root.sync ? root.sync.backupPath : ""
        color: Theme.textSecondary
        font.family: Theme.monoFamily
        font.pixelSize: 11
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    StorageBar {
        objectName: "storageBar"
        Layout.fillWidth: true
        used: root.sync ? root.sync.driveUsedPercent : 0
    }
    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "storageReceived"
            Layout.fillWidth: true
            text: "Đã nhận: " + (root.sync ? root.sync.totalReceivedFormatted : "0 B")
            color: Theme.textSecondary
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        Text {
            objectName: "storageFree"
            text: root.sync ? root.sync.driveFreeFormatted : ""
            color: Theme.green
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
    }
}
