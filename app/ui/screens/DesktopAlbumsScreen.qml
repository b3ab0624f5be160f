import QtQuick
import Norvale

// The albums page. Its contents come with the albums issue; until then it shows its title.
PagePlaceholder {
    title: "Thư Viện & Album"
    iconName: "folder_copy"
    accent: Theme.violet
}
