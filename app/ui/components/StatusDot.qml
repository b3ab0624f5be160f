import QtQuick
import Norvale

Rectangle {
    implicitWidth: 8
    implicitHeight: 8
    radius: width / 2
}
