import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0
import "../fonts"

// A labelled multi-line text area with the frame of StdInputItem.
Item {
    id: item

    property alias textInputText: area.text
    property alias textInputPlaceholder: area.placeholderText
    property alias textInputLabel: label.text

    height: Style.fieldHeight
    implicitWidth: Style.fieldWidth

    StdText {
        id: label
        anchors.left: parent.left
        anchors.top: parent.top
        text: qsTr("Your label")
        font.bold: true
        font.pixelSize: Style.text
        color: Style.text_color
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        y: 3 * Style.gu
        height: parent.height - 3 * Style.gu
        radius: Style.radius
        color: Style.white
        border.width: area.activeFocus ? Style.focusLine : Style.line
        border.color: area.activeFocus ? Style.accent : Style.grey

        TextArea {
            id: area
            anchors.fill: parent
            placeholderText: qsTr("Enter description")
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            font.family: Style.fontRegular.name
            font.pixelSize: Style.text
            color: Style.text_color
            background: Item {}
            Accessible.name: (label.text, label.getText(0, label.length))
        }
    }
}
