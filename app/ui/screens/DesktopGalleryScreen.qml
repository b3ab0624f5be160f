import QtQuick
import Norvale

// The timeline page. Its grid and scrubber come with the gallery timeline issue; until then it shows its
// title and already loads the library from the backup folder, so the counts elsewhere are live.
PagePlaceholder {
    id: page
    property var sync: null
    property var gallery: null
    property string loadedPath: ""

    signal openConnect()
    signal openAlbums()

    title: "Dòng Thời Gian (Timeline)"
    iconName: "auto_awesome_mosaic"
    accent: Theme.sky

    // Loads again when the backup folder changes; the model follows the disk by itself otherwise.
    readonly property string backupPath: sync ? sync.backupPath : ""
    onBackupPathChanged: loadIfNeeded()
    onGalleryChanged: loadIfNeeded()
    Component.onCompleted: loadIfNeeded()

    function loadIfNeeded() {
        if (!gallery || !backupPath || backupPath === loadedPath || gallery.requestLoad === undefined)
            return
        loadedPath = backupPath
        gallery.requestLoad(backupPath, true)
    }
}
