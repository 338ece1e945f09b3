import QtQuick 2.15
import "../style" 1.0
import "../components"

// Read-only text of the screens: selectable with the mouse, Poppins SemiBold
// when bold and Poppins Regular otherwise, links opened in the external
// browser, and the copy menu on the right button.
TextEdit {
    id: textItem

    readonly property string typeItem: "TextEdit"

    text: qsTr("Enter Text …")
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.AutoText
    color: Style.text_color
    font.family: Style.fontRegular.name
    activeFocusOnPress: false

    Accessible.role: Accessible.StaticText
    Accessible.name: (textItem.text, textItem.getText(0, textItem.length))

    onLinkActivated: Qt.openUrlExternally(link)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: textItem.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }

    MouseAreaText {
        textInputField_: textItem
        readOnly: true
    }
}
