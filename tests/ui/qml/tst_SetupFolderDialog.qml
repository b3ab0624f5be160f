import QtQuick
import QtTest
import Norvale

// The TestCase item itself is never shown; what is tested lives on the visible host.
Item {
    id: host
    width: 960
    height: 640

    TestCase {
        id: testCase
        name: "SetupFolderDialog"
        when: windowShown

        Component { id: dialogComponent; SetupFolderDialog {} }
        Component { id: syncComponent; FakeSync {} }

        function openDialog(firstRun, syncProperties) {
            const sync = createTemporaryObject(syncComponent, testCase, syncProperties || {})
            const dialog = createTemporaryObject(dialogComponent, host, { sync: sync })
            dialog.show(firstRun)
            tryVerify(function() { return dialog.opened })
            return dialog
        }

        function test_firstRunCannotBeDismissed() {
            const dialog = openDialog(true)
            compare(findChild(dialog.contentItem, "dialogTitle").text, "Chào Mừng Đến Với Norvale!")
            verify(findChild(dialog.contentItem, "firstRunTag").visible)
            verify(!findChild(dialog.contentItem, "closeButton").visible)
            mouseClick(host, 4, 4)
            keyClick(Qt.Key_Escape)
            wait(50)
            verify(dialog.visible)
            compare(dialog.sync.updateRequests.length, 0)
        }

        function test_requestedDialogDismissesWithoutChanges() {
            const dialog = openDialog(false)
            compare(findChild(dialog.contentItem, "dialogTitle").text, "Thiết Lập Thư Mục Sao Lưu")
            verify(!findChild(dialog.contentItem, "firstRunTag").visible)
            verify(findChild(dialog.contentItem, "closeButton").visible)
            mouseClick(host, 4, 4)
            tryVerify(function() { return !dialog.visible })
            compare(dialog.sync.updateRequests.length, 0)
            compare(dialog.sync.changeRequests, 0)

            dialog.show(false)
            tryVerify(function() { return dialog.opened })
            mouseClick(findChild(dialog.contentItem, "closeButton"))
            tryVerify(function() { return !dialog.visible })
        }

        function test_confirmStoresTheShownFolderAndClosesOnlyWhenStored() {
            const dialog = openDialog(true)
            mouseClick(findChild(dialog.contentItem, "confirmButton"))
            compare(dialog.sync.updateRequests, ["/home/lan/Documents/Norvale Backup"])
            verify(dialog.visible)
            dialog.sync.updateBackupDirectoryFinished(false)
            wait(50)
            verify(dialog.visible, "a folder that could not be stored keeps the dialog open")
            dialog.sync.updateBackupDirectoryFinished(true)
            tryVerify(function() { return !dialog.visible })
        }

        function test_browseWhilePicking() {
            const dialog = openDialog(false)
            const browse = findChild(dialog.contentItem, "browseButton")
            mouseClick(browse)
            verify(dialog.isPicking)
            verify(!browse.enabled)
            verify(browse.busy)
            mouseClick(browse)
            compare(dialog.sync.changeRequests, 1)
            dialog.sync.backupPath = "/media/lan/Photos"
            dialog.sync.changeBackupFolderFinished()
            verify(!dialog.isPicking)
            verify(browse.enabled)
            verify(dialog.visible, "the dialog stays open on the new folder")
            compare(findChild(dialog.contentItem, "backupPath").text, "/media/lan/Photos")
        }

        function test_storageBox_data() {
            return [
                { tag: "empty label", letter: "D:", label: "", used: 0.5,
                  line: "Thư mục lưu trữ hiện tại (D: )", percent: "Đã dùng: 50%", fraction: 0.5 },
                { tag: "with label", letter: "D:", label: "Data", used: 0.5,
                  line: "Thư mục lưu trữ hiện tại (D: - Data)", percent: "Đã dùng: 50%", fraction: 0.5 },
                { tag: "no disk reading (model fallbacks)", letter: "C:", label: "", used: 0.15,
                  line: "Thư mục lưu trữ hiện tại (C: )", percent: "Đã dùng: 15%", fraction: 0.15 },
                { tag: "half rounds up", letter: "/", label: "", used: 0.125,
                  line: "Thư mục lưu trữ hiện tại (/ )", percent: "Đã dùng: 13%", fraction: 0.125 },
                { tag: "nearly full shows 100 and a full bar", letter: "D:", label: "", used: 0.996,
                  line: "Thư mục lưu trữ hiện tại (D: )", percent: "Đã dùng: 100%", fraction: 0.996 },
                { tag: "empty drive", letter: "D:", label: "", used: 0,
                  line: "Thư mục lưu trữ hiện tại (D: )", percent: "Đã dùng: 0%", fraction: 0.01 }
            ]
        }
        function test_storageBox(data) {
            const dialog = openDialog(false, { driveLetter: data.letter, driveVolumeLabel: data.label, driveUsedPercent: data.used })
            const content = dialog.contentItem
            compare(findChild(content, "storageLine").text, data.line)
            compare(findChild(content, "usedPercent").text, data.percent)
            compare(findChild(content, "driveTotal").text, "Dung lượng ổ đĩa: 465.6 GB")
            compare(findChild(content, "driveFree").text, "120.5 GB Trống")
            const bar = findChild(content, "dialogBar")
            fuzzyCompare(findChild(bar, "barFill").width / bar.width, data.fraction, 0.001)
        }
    }
}
