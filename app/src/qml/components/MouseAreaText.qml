import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform

// The right-button menu of a text item: "Cut", "Copy" and "Paste" ("Cut" and
// "Paste" only when not read-only). Works with text items whose typeItem is
// "TextField", "TextEdit", "TextArea" or "TextInput"; others are left alone.
MouseArea {
    id: area

    property bool readOnly: true
    property var textInputField_: parent

    signal triggeredCopy()
    signal triggeredCut()
    signal triggeredPaste()

    readonly property var textTypes: ["TextField", "TextEdit", "TextArea", "TextInput"]

    function isTextItem(item) {
        return item !== null && item !== undefined && textTypes.indexOf(item.typeItem) >= 0
    }

    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    cursorShape: undefined

    // The menu is made at the first right click: most texts never need one.
    property var contextMenu: null

    onClicked: {
        var field = area.textInputField_
        if (!area.isTextItem(field))
            return
        if (!area.contextMenu)
            area.contextMenu = menuComponent.createObject(area)
        // Opening the menu takes the focus, which clears the selection;
        // both are put back afterwards.
        var selectionStart = field.selectionStart
        var selectionEnd = field.selectionEnd
        var cursorPosition = field.cursorPosition
        area.contextMenu.open()
        field.cursorPosition = cursorPosition
        field.select(selectionStart, selectionEnd)
    }

    Component {
        id: menuComponent

        Platform.Menu {
            Platform.MenuItem {
                text: "Cut"
                visible: !area.readOnly
                onTriggered: {
                    area.textInputField_.cut()
                    area.triggeredCut()
                }
            }
            Platform.MenuItem {
                text: "Copy"
                onTriggered: {
                    area.textInputField_.copy()
                    area.triggeredCopy()
                }
            }
            Platform.MenuItem {
                text: "Paste"
                visible: !area.readOnly
                onTriggered: {
                    area.textInputField_.paste()
                    area.triggeredPaste()
                }
            }
        }
    }
}
