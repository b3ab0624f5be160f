import QtQuick
import Norvale

// An icon of the Material icon font by name.
Text {
    property string name
    property real size: 20

    text: Icons.glyph(name)
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.textPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
