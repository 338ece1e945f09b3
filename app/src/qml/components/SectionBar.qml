import QtQuick 2.15
import "../style" 1.0
import "../fonts"

// A 56 high grey band with an upper-case section heading.
Rectangle {
    id: bar

    property alias title: heading.text

    height: Style.sectionHeight
    color: Style.grey_light

    StdText {
        id: heading
        anchors.left: parent.left
        anchors.leftMargin: 3 * Style.gu
        anchors.verticalCenter: parent.verticalCenter
        font.bold: true
        font.capitalization: Font.AllUppercase
        font.pixelSize: Style.section
        color: Style.section_color
        Accessible.role: Accessible.Heading
    }
}
