pragma Singleton
import QtQuick

// Code points of the Material icon font, by the names the screens use.
QtObject {
    readonly property var codes: ({
        "auto_awesome": 0xe65f, "auto_awesome_mosaic": 0xe660, "bolt": 0xea0b, "check": 0xe5ca,
        "check_circle": 0xe86c, "close": 0xe5cd, "collections_bookmark": 0xe431, "dns": 0xe875,
        "edit": 0xe3c9, "folder": 0xe2c7, "folder_copy": 0xebbd, "folder_open": 0xe2c8, "grid_view": 0xe9b0,
        "hub": 0xe9f4, "lightbulb": 0xe0f0, "photo_library": 0xe413, "qr_code": 0xef6b,
        "qr_code_scanner": 0xf206, "refresh": 0xe5d5, "science": 0xea4b, "sd_storage": 0xe1c2,
        "shield": 0xe9e0, "storage": 0xe1db, "sync": 0xe627, "tune": 0xe429, "verified": 0xef76
    })

    function glyph(name) {
        const code = codes[name]
        return code === undefined ? "" : String.fromCharCode(code)
    }
}
