import QtQuick
import QtTest
import Norvale

// The TestCase item itself is never shown; what is tested lives on the visible host.
Item {
    id: host
    width: 1280
    height: 820

    TestCase {
        id: testCase
        name: "MainScreen"
        when: windowShown

        Component { id: screenComponent; DesktopMainScreen { width: 1280; height: 820 } }
        Component { id: syncComponent; FakeSync {} }
        Component { id: galleryComponent; QtObject { property int totalCount: 0; property int albumCount: 0 } }
        Component { id: updateComponent; QtObject { property var latestVersion: null } }

        function makeScreen(properties) {
            const screen = createTemporaryObject(screenComponent, host, properties)
            verify(screen)
            return screen
        }

        function settle(screen) {
            // The first-run check runs once the screen has been shown.
            tryVerify(function() { return screen.firstRunChecked || !screen.sync })
            waitForRendering(screen)
        }

        function test_badges_data() {
            return [
                { tag: "no gallery model yet", gallery: null, update: null, expected: ["0", "0", "Ghép đôi", ""] },
                { tag: "gallery counts", gallery: { totalCount: 12345, albumCount: 7 }, update: null,
                  expected: ["12345", "7", "Ghép đôi", ""] },
                { tag: "offer pending", gallery: { totalCount: 0, albumCount: 0 }, update: { latestVersion: { versionName: "1.7.0" } },
                  expected: ["0", "0", "Ghép đôi", "Bản mới!"] }
            ]
        }
        function test_badges(data) {
            const gallery = data.gallery ? createTemporaryObject(galleryComponent, testCase, data.gallery) : null
            const update = data.update ? createTemporaryObject(updateComponent, testCase, data.update) : null
            const screen = makeScreen({ sync: createTemporaryObject(syncComponent, testCase), gallery: gallery, update: update })
            settle(screen)
            for (let i = 0; i < 4; ++i) {
                const badge = findChild(findChild(screen, "navItem" + i), "navBadge")
                compare(badge.visible, data.expected[i] !== "", "badge " + i + " visibility")
                if (data.expected[i] !== "")
                    compare(badge.text, data.expected[i], "badge " + i)
            }
        }

        function test_badgesFollowTheGallery() {
            const gallery = createTemporaryObject(galleryComponent, testCase)
            const screen = makeScreen({ sync: createTemporaryObject(syncComponent, testCase), gallery: gallery })
            settle(screen)
            gallery.totalCount = 42
            gallery.albumCount = 3
            compare(findChild(findChild(screen, "navItem0"), "navBadge").text, "42")
            compare(findChild(findChild(screen, "navItem1"), "navBadge").text, "3")
        }

        function test_serverStatus_data() {
            return [
                { tag: "starting", running: false, text: "Đang khởi động máy chủ...", dot: Theme.amber },
                { tag: "running", running: true, text: "LAN: 192.168.1.5:8765", dot: Theme.green }
            ]
        }
        function test_serverStatus(data) {
            const sync = createTemporaryObject(syncComponent, testCase, { isServerRunning: data.running })
            const screen = makeScreen({ sync: sync })
            settle(screen)
            for (const where of ["sidebar", "top"]) {
                compare(findChild(screen, where + "ServerText").text, data.text, where)
                verify(Qt.colorEqual(findChild(screen, where + "ServerDot").color, data.dot), where + " dot colour")
            }
        }

        function test_statusFollowsServerStart() {
            const sync = createTemporaryObject(syncComponent, testCase)
            const screen = makeScreen({ sync: sync })
            settle(screen)
            sync.port = 49152
            sync.isServerRunning = true
            compare(findChild(screen, "topServerText").text, "LAN: 192.168.1.5:49152")
        }

        function test_storageBar_data() {
            return [
                { tag: "empty drive keeps a sliver", used: 0, fraction: 0.01, colour: Theme.sky },
                { tag: "three quarters is not above", used: 0.75, fraction: 0.75, colour: Theme.sky },
                { tag: "0.8 is amber", used: 0.8, fraction: 0.8, colour: Theme.amber },
                { tag: "0.9 is still amber", used: 0.9, fraction: 0.9, colour: Theme.amber },
                { tag: "above 0.9 is red", used: 0.95, fraction: 0.95, colour: Theme.red },
                { tag: "over full is clamped", used: 1.4, fraction: 1.0, colour: Theme.red }
            ]
        }
        function test_storageBar(data) {
            const sync = createTemporaryObject(syncComponent, testCase, { driveUsedPercent: data.used })
            const screen = makeScreen({ sync: sync })
            settle(screen)
            const bar = findChild(screen, "storageBar")
            const fill = findChild(bar, "barFill")
            verify(bar.width > 100)
            fuzzyCompare(fill.width / bar.width, data.fraction, 0.001)
            verify(Qt.colorEqual(fill.color, data.colour), "bar colour " + fill.color)
        }

        function test_storageCardTexts() {
            const sync = createTemporaryObject(syncComponent, testCase, { driveLetter: "E:", totalReceivedFormatted: "1.5 GB" })
            const screen = makeScreen({ sync: sync })
            settle(screen)
            compare(findChild(screen, "storageTitle").text, "Kho Lưu Trữ (E:)")
            compare(findChild(screen, "storagePath").text, "/home/lan/Documents/Norvale Backup")
            compare(findChild(screen, "storageReceived").text, "Đã nhận: 1.5 GB")
            compare(findChild(screen, "storageFree").text, "120.5 GB Trống")
        }

        function test_navigationKeepsPagesAlive() {
            const screen = makeScreen({ sync: createTemporaryObject(syncComponent, testCase) })
            settle(screen)
            const pages = [0, 1, 2, 3].map(function(i) { return findChild(screen, "page" + i) })
            const titles = ["Dòng Thời Gian (Timeline)", "Thư Viện & Album", "Norvale Connect & Mạng Lưới", "Cài Đặt & Cập Nhật Hệ Thống"]
            for (let i = 3; i >= 0; --i) {
                mouseClick(findChild(screen, "navItem" + i))
                compare(screen.selectedIndex, i)
                compare(findChild(screen, "pageTitle").text, titles[i])
                for (let j = 0; j < 4; ++j) {
                    verify(findChild(screen, "page" + j) === pages[j], "page " + j + " kept")
                    compare(pages[j].visible, j === i, "only the selected page shows")
                }
            }
            mouseClick(findChild(screen, "brandBlock"))
            compare(screen.selectedIndex, 3)
            mouseClick(findChild(screen, "serverChip"))
            compare(screen.selectedIndex, 2)
            pages[0].openAlbums()
            compare(screen.selectedIndex, 1)
            pages[0].openConnect()
            compare(screen.selectedIndex, 2)
        }

        function test_firstRunOpensOnce() {
            const sync = createTemporaryObject(syncComponent, testCase, { hasConfiguredBackupPath: false })
            const screen = makeScreen({ sync: sync })
            settle(screen)
            const dialog = screen.folderDialog
            tryVerify(function() { return dialog.opened })
            verify(dialog.isFirstRun)
            sync.updateBackupDirectoryFinished(true)
            tryVerify(function() { return !dialog.visible })
            // Nothing brings it back by itself during this start.
            screen.sync = createTemporaryObject(syncComponent, testCase, { hasConfiguredBackupPath: false })
            wait(50)
            verify(!dialog.visible)
        }

        function test_firstRunWaitsForTheModel() {
            const screen = makeScreen({ sync: null })
            wait(50)
            verify(!screen.folderDialog.visible)
            screen.sync = createTemporaryObject(syncComponent, testCase, { hasConfiguredBackupPath: false })
            tryVerify(function() { return screen.folderDialog.opened })
            verify(screen.folderDialog.isFirstRun)
        }

        function test_configuredFolderSkipsTheDialog() {
            const screen = makeScreen({ sync: createTemporaryObject(syncComponent, testCase, { hasConfiguredBackupPath: true }) })
            settle(screen)
            wait(50)
            verify(!screen.folderDialog.visible)
        }

        function test_storageCardOpensTheDialog() {
            const screen = makeScreen({ sync: createTemporaryObject(syncComponent, testCase) })
            settle(screen)
            mouseClick(findChild(screen, "storageCard"))
            tryVerify(function() { return screen.folderDialog.opened })
            verify(!screen.folderDialog.isFirstRun)
        }
    }
}
