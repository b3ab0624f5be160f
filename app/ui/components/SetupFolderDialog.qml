import QtQuick
import Norvale
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T

// Shows and chooses the backup folder through the sync model. On the first run it welcomes the user and
// only "Xác Nhận & Bắt Đầu" closes it; opened from the storage card it can simply be dismissed.
Popup {
    id: dialog

    property var sync: null
    property bool isFirstRun: false
    property bool isPicking: false
    property Item blurSource: null

    function show(firstRun) {
        isFirstRun = firstRun === true
        open()
    }

    function browse() {
        if (isPicking || !sync)
            return
        isPicking = true
        sync.requestChangeBackupFolder()
    }

    // Stores the folder shown, which also marks it chosen; the dialog closes once that worked.
    function confirm() {
        if (sync)
            sync.requestUpdateBackupDirectory(sync.backupPath)
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 32 : 560)
    padding: 0
    modal: true
    focus: true
    closePolicy: isFirstRun ? Popup.NoAutoClose : (Popup.CloseOnPressOutside | Popup.CloseOnEscape)
    onClosed: isPicking = false

    T.Overlay.modal: Rectangle { color: Qt.rgba(0.01, 0.02, 0.05, 0.66) }
    background: Item {}

    Connections {
        target: dialog.sync
        ignoreUnknownSignals: true
        function onChangeBackupFolderFinished() { dialog.isPicking = false }
        function onUpdateBackupDirectoryFinished(stored) {
            if (stored)
                dialog.close()
        }
    }

    contentItem: GlassContainer {
        padding: 24
        spacing: 16
        radius: Theme.radiusXL
        fill: Qt.rgba(0.07, 0.10, 0.18, 0.92)
        shadowColor: Qt.rgba(0, 0, 0, 0.5)
        blurSource: dialog.blurSource

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 44
                height: 44
                radius: Theme.radiusMedium
                color: Theme.alpha(Theme.sky, 0.14)
                border.color: Theme.alpha(Theme.sky, 0.35)
                Icon { anchors.centerIn: parent; name: "folder_open"; size: 24; color: Theme.sky }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    spacing: 10
                    Text {
                        objectName: "dialogTitle"
                        text: dialog.isFirstRun ? "Chào Mừng Đến Với Norvale!" : "Thiết Lập Thư Mục Sao Lưu"
                        color: Theme.textPrimary
                        font.pixelSize: 20
                        font.weight: Font.Bold
                    }
                    Badge {
                        objectName: "firstRunTag"
                        visible: dialog.isFirstRun
                        text: "Khởi tạo"
                        tint: Theme.green
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "Chọn thư mục trên máy tính này để lưu trữ an toàn toàn bộ ảnh & video đồng bộ từ điện thoại."
                    color: Theme.textSecondary
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    lineHeight: 1.15
                }
            }
            Rectangle {
                objectName: "closeButton"
                Layout.alignment: Qt.AlignTop
                visible: !dialog.isFirstRun
                width: 32
                height: 32
                radius: 16
                color: closeMouse.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                Icon { anchors.centerIn: parent; name: "close"; size: 18; color: Theme.textSecondary }
                MouseArea {
                    id: closeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.close()
                }
            }
        }

        // Storage box
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: storageColumn.implicitHeight + 28
            radius: Theme.radiusMedium
            color: Theme.subtleFill
            border.color: Theme.subtleBorder
            ColumnLayout {
                id: storageColumn
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon { name: "storage"; size: 18; color: Theme.sky }
                    Text {
                        objectName: "storageLine"
                        Layout.fillWidth: true
                        text: dialog.sync ? ScreenRules.storageLine(dialog.sync.driveLetter, dialog.sync.driveVolumeLabel) : ""
                        color: Theme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "driveFree"
                        text: dialog.sync ? dialog.sync.driveFreeFormatted : ""
                        color: Theme.green
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: pathText.implicitHeight + 16
                    radius: Theme.radiusSmall
                    color: Qt.rgba(0, 0, 0, 0.25)
                    TextEdit {
                        id: pathText
                        objectName: "backupPath"
                        anchors.fill: parent
                        anchors.margins: 8
                        text: dialog.sync ? dialog.sync.backupPath : ""
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        color: Theme.textPrimary
                        selectionColor: Theme.alpha(Theme.sky, 0.4)
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "driveTotal"
                        Layout.fillWidth: true
                        text: "Dung lượng ổ đĩa: " + (dialog.sync ? dialog.sync.driveTotalFormatted : "")
                        color: Theme.textSecondary
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "usedPercent"
                        text: "Đã dùng: " + ScreenRules.usedPercent(dialog.sync ? dialog.sync.driveUsedPercent : 0) + "%"
                        color: Theme.textSecondary
                        font.pixelSize: 12
                    }
                }
                StorageBar {
                    objectName: "dialogBar"
                    Layout.fillWidth: true
                    used: dialog.sync ? dialog.sync.driveUsedPercent : 0
                }
            }
        }

        // Advice box
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: adviceRow.implicitHeight + 24
            radius: Theme.radiusMedium
            color: Theme.alpha(Theme.amber, 0.08)
            border.color: Theme.alpha(Theme.amber, 0.25)
            RowLayout {
                id: adviceRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                Icon { Layout.alignment: Qt.AlignTop; name: "lightbulb"; size: 18; color: Theme.amber }
                Text {
                    Layout.fillWidth: true
                    text: "Khuyên dùng: Chọn phân vùng ổ đĩa có dung lượng trống lớn (như ổ D, E hoặc ổ cứng di động) để thoải mái lưu trữ dữ liệu chất lượng gốc."
                    color: "#FDE68A"
                    font.pixelSize: 12
                    wrapMode: Text.WordWrap
                    lineHeight: 1.15
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ActionButton {
                objectName: "browseButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Duyệt Thư Mục Khác..."
                iconName: "folder"
                busy: dialog.isPicking
                enabled: !dialog.isPicking
                onClicked: dialog.browse()
            }
            ActionButton {
                objectName: "confirmButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Xác Nhận & Bắt Đầu"
                iconName: "check"
                filled: true
                accent: Theme.secondary
                onClicked: dialog.confirm()
            }
        }
    }
}
