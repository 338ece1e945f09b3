import QtQuick 2.15
import "../style" 1.0
import "../fonts"

// One line on what keeps the service from starting or answering, with what to
// do; hidden while there is nothing to say. Read out as an alert.
Rectangle {
    id: line

    property string text: ""

    visible: line.text !== ""
    height: visible ? message.implicitHeight + 2 * Style.gu : 0
    color: Style.grey_light
    border.width: Style.line
    border.color: Style.grey_darker
    Accessible.role: Accessible.AlertMessage
    Accessible.name: line.text

    StdText {
        id: message
        objectName: "startProblemText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 2 * Style.gu
        anchors.rightMargin: 2 * Style.gu
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: line.text
        font.pixelSize: Style.text
        font.bold: true
        color: Style.black
        Accessible.ignored: true
    }
}
