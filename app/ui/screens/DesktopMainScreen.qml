import QtQuick
import QtQuick.Layouts
import Norvale

// The studio home: sidebar on the left; top bar and the selected page on the right, over the ambient
// background. Holds view state only; everything else comes from the models it is given.
Item {
    id: screen
    objectName: "mainScreen"

    property var sync: null
    property var gallery: null
    // The update model joins with its own issue; until then it is absent and its badge, chip and banner
    // stay empty.
    property var update: null

    property int selectedIndex: 0
    property bool bannerDismissed: false
    property string dismissedVersionName: ""
    property bool firstRunChecked: false

    readonly property var pages: [
        { label: "Dòng Thời Gian", title: "Dòng Thời Gian (Timeline)", iconSelected: "auto_awesome_mosaic",
          iconIdle: "grid_view", topIcon: "auto_awesome_mosaic", topTint: Theme.sky, badgeTint: Theme.sky },
        { label: "Thư Viện & Album", title: "Thư Viện & Album", iconSelected: "folder_copy",
          iconIdle: "folder_open", topIcon: "folder_copy", topTint: Theme.violet, badgeTint: Theme.violet },
        { label: "Norvale Connect", title: "Norvale Connect & Mạng Lưới", iconSelected: "qr_code_scanner",
          iconIdle: "qr_code", topIcon: "hub", topTint: Theme.indigo, badgeTint: Theme.sky },
        { label: "Cài Đặt & Cập Nhật", title: "Cài Đặt & Cập Nhật Hệ Thống", iconSelected: "tune",
          iconIdle: "tune", topIcon: "tune", topTint: Theme.green, badgeTint: Theme.green }
    ]
    readonly property var badgeTexts: [ScreenRules.badgeText(0, gallery, update), ScreenRules.badgeText(1, gallery, update),
                                       ScreenRules.badgeText(2, gallery, update), ScreenRules.badgeText(3, gallery, update)]
    readonly property alias folderDialog: setupDialog

    function openFolderDialog(isFirstRun) { setupDialog.show(isFirstRun === true) }
    function closeFolderDialog() { setupDialog.close() }

    // At most once per start, as soon as the stored flag is known: the sync model reads it when created.
    function runFirstRunCheck() {
        if (firstRunChecked || !sync)
            return
        firstRunChecked = true
        if (!sync.hasConfiguredBackupPath)
            openFolderDialog(true)
    }

    onSyncChanged: if (shown) runFirstRunCheck()
    property bool shown: false
    Component.onCompleted: Qt.callLater(function() { screen.shown = true; screen.runFirstRunCheck() })

    AmbientBackground {
        id: ambient
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        MainSidebar {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 270
            sync: screen.sync
            pages: screen.pages
            selectedIndex: screen.selectedIndex
            badgeTexts: screen.badgeTexts
            blurSource: ambient
            onPageChosen: (index) => screen.selectedIndex = index
            onStorageClicked: screen.openFolderDialog(false)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            MainTopBar {
                objectName: "topBar"
                Layout.fillWidth: true
                sync: screen.sync
                page: screen.pages[screen.selectedIndex]
                onServerChipClicked: screen.selectedIndex = 2
            }

            // The update banner's place: filled when the update model arrives.

            StackLayout {
                id: pageStack
                objectName: "pageStack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: screen.selectedIndex

                DesktopGalleryScreen {
                    objectName: "page0"
                    sync: screen.sync
                    gallery: screen.gallery
                    onOpenConnect: screen.selectedIndex = 2
                    onOpenAlbums: screen.selectedIndex = 1
                }
                DesktopAlbumsScreen { objectName: "page1" }
                DesktopConnectScreen { objectName: "page2" }
                DesktopSettingsScreen { objectName: "page3" }
            }
        }
    }

    SetupFolderDialog {
        id: setupDialog
        objectName: "setupFolderDialog"
        sync: screen.sync
        blurSource: ambient
    }

    ReceivedFilesForwarder {
        sync: screen.sync
        gallery: screen.gallery
    }
}
