import QtQuick
import Norvale

// The connections page. Its contents come with the connect screen issue; until then it shows its title.
PagePlaceholder {
    title: "Norvale Connect & Mạng Lưới"
    iconName: "hub"
    accent: Theme.indigo
}
