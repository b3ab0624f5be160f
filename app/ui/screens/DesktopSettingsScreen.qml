import QtQuick
import Norvale

// The settings page. Its contents come with the settings issue; until then it shows its title.
PagePlaceholder {
    title: "Cài Đặt & Cập Nhật Hệ Thống"
    iconName: "tune"
    accent: Theme.green
}
