import QtQuick 2.15
import "../style" 1.0
import "../components"

// A one-line text input in the screens' fonts, selectable with the mouse, with
// the right-click menu following its read-only setting.
TextInput {
    id: input

    readonly property string typeItem: "TextInput"

    selectByMouse: true
    color: Style.text_color
    font.family: Style.fontRegular.name
    clip: true

    Accessible.role: Accessible.EditableText
    Accessible.name: input.text
    Accessible.editable: !input.readOnly

    MouseAreaText {
        textInputField_: input
        readOnly: input.readOnly
    }
}
