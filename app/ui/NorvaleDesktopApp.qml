import QtQuick
import Norvale
import QtQuick.Controls.Basic

// The application root: the studio's main screen, or the viewer on the file it was started with. The host's
// first window values stand until the entry applies the mode's options.
ApplicationWindow {
    id: window

    property string initialFilePath: ""
    property bool viewerMode: false
    readonly property Item mainScreen: viewerMode ? null : home.item

    title: "Norvale Desktop"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: false
    color: Theme.pageBackground
    font.family: Theme.fontFamily

    Loader {
        id: home
        anchors.fill: parent
        sourceComponent: window.viewerMode ? viewerHome : studioHome
    }

    Component {
        id: studioHome
        // Reading the singletons creates the models (sync, then gallery, then update).
        DesktopMainScreen {
            sync: DesktopSyncProvider
            gallery: DesktopGalleryProvider
        }
    }

    Component {
        id: viewerHome
        DesktopSinglePhotoViewerScreen {
            filePath: window.initialFilePath
        }
    }
}
