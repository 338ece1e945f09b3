import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0
import "../fonts"

// A labelled one-line input: a bold label above a 40 high white field whose
// border takes the accent colour while focused.
Item {
    id: item

    property alias textInputText: field.text
    property alias textInputPlaceholder: field.placeholderText
    property alias textInputValidator: field.validator
    property alias textInputReadOnly: field.readOnly
    readonly property alias textInputAcceptableInput: field.acceptableInput
    property alias textInputLabel: label.text
    // The field itself, for callers that drive it (focus, keys).
    readonly property alias field: field

    signal textEdited()
    signal editingFinished()

    function selectAll() { field.selectAll() }
    function copy() { field.copy() }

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
        id: frame
        anchors.left: parent.left
        anchors.right: parent.right
        y: 3 * Style.gu
        height: Style.controlHeight
        radius: Style.radius
        color: Style.white
        border.width: field.activeFocus ? Style.focusLine : Style.line
        border.color: field.activeFocus ? Style.accent : Style.grey

        TextField {
            id: field

            readonly property string typeItem: "TextField"

            anchors.fill: parent
            leftPadding: Style.fieldPadding
            rightPadding: Style.fieldPadding
            verticalAlignment: TextInput.AlignVCenter
            placeholderText: qsTr("Enter description")
            selectByMouse: true
            font.family: Style.fontRegular.name
            font.pixelSize: Style.text
            color: Style.text_color
            background: Item {}

            Accessible.name: (label.text, label.getText(0, label.length))
            Accessible.description: field.placeholderText

            onTextEdited: item.textEdited()
            onEditingFinished: item.editingFinished()

            MouseAreaText {
                textInputField_: field
                readOnly: field.readOnly
            }
        }
    }
}
