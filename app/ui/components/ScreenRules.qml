pragma Singleton
import QtQuick
import Norvale

// The display rules the screens share: status texts, storage bar and badges.
QtObject {
    readonly property string serverStartingText: "Đang khởi động máy chủ..."

    function serverStatusText(sync) {
        if (!sync || !sync.isServerRunning)
            return serverStartingText
        return "LAN: " + sync.selectedIp + ":" + sync.port
    }

    function serverDotColor(sync) { return sync && sync.isServerRunning ? Theme.green : Theme.amber }

    // The bar always shows a sliver, and never more than full.
    function barFraction(used) {
        if (!(used >= 0.01))
            return 0.01
        return Math.min(used, 1.0)
    }

    function usageColor(used) {
        if (used > 0.9)
            return Theme.red
        if (used > 0.75)
            return Theme.amber
        return Theme.sky
    }

    // Whole percent, halves away from zero.
    function usedPercent(used) {
        const value = (used || 0) * 100
        return Math.sign(value) * Math.round(Math.abs(value))
    }

    // "(D: )" without a label, "(D: - Data)" with one.
    function storageLine(letter, label) {
        return "Thư mục lưu trữ hiện tại (" + letter + " " + (label ? "- " + label : "") + ")"
    }

    // "" means no badge. The gallery and update models may still be missing: they count as empty.
    function badgeText(page, gallery, update) {
        switch (page) {
        case 0: return String(gallery && gallery.totalCount !== undefined ? gallery.totalCount : 0)
        case 1: return String(gallery && gallery.albumCount !== undefined ? gallery.albumCount : 0)
        case 2: return "Ghép đôi"
        case 3: return update && update.latestVersion ? "Bản mới!" : ""
        }
        return ""
    }
}
