import QtQuick 2.15
import QtQuick.Controls 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0

// One of the user's lists: an input with Add (enabled once something is typed,
// as the split-DNS Add), the line that explains a refused input, and the
// entries, each with a delete button. The list and the refusal come from the
// communicator; this column only presents them.
Item {
    id: column

    readonly property ServiceCommunicator sc: App.communicator
    // true: the allow list; false: the block list.
    property bool allow: true
    property alias title: heading.text
    property alias input: input
    property alias addButton: addBtn
    property alias entriesView: entries
    // The one-line reason of the last refused input, or empty.
    property string error: ""
    readonly property var names: column.allow ? column.sc.allowList : column.sc.blockList

    function add() {
        if (!addBtn.active)
            return
        column.error = column.sc.addToList(column.allow, input.textInputText)
        if (column.error === "") {
            input.textInputText = ""
            column.updateAddButton()
        }
    }

    function updateAddButton() {
        var ok = input.textInputText.trim() !== ""
        addBtn.enabled = ok
        addBtn.opacity = ok ? 1 : 0.5
    }

    StdText {
        id: heading
        anchors.left: parent.left
        anchors.top: parent.top
        font.bold: true
        font.pixelSize: Style.h1
        color: Style.black
        Accessible.role: Accessible.Heading
    }

    StdInputItem {
        id: input
        objectName: column.allow ? "allowInput" : "blockInput"
        anchors.left: parent.left
        anchors.right: addBtn.left
        anchors.rightMargin: Style.gu
        anchors.top: heading.bottom
        anchors.topMargin: Style.gu
        textInputLabel: qsTr("Domain name")
        textInputPlaceholder: qsTr("example.com")
        onTextEdited: {
            column.error = ""
            column.updateAddButton()
        }
        Component.onCompleted: input.field.Accessible.name = column.allow ? qsTr("Name to allow") : qsTr("Name to block")
    }

    Connections {
        target: input.field
        function onAccepted() { column.add() }
    }

    StdBtn {
        id: addBtn
        objectName: column.allow ? "allowAddBtn" : "blockAddBtn"
        anchors.right: parent.right
        anchors.bottom: input.bottom
        width: 12 * Style.gu
        btnText: qsTr("Add")
        Accessible.name: column.allow ? qsTr("Add to the allow list") : qsTr("Add to the block list")
        enabled: false
        opacity: 0.5
        onClicked: column.add()
    }

    Text {
        id: errorLine
        objectName: column.allow ? "allowError" : "blockError"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: input.bottom
        anchors.topMargin: Style.gu / 2
        height: Style.text + Style.gu
        elide: Text.ElideRight
        text: column.error
        font.family: Style.fontRegular.name
        font.pixelSize: Style.smallText
        color: Style.violet
        Accessible.role: Accessible.AlertMessage
        Accessible.name: column.error
    }

    ListView {
        id: entries
        objectName: column.allow ? "allowList" : "blockList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: errorLine.bottom
        anchors.bottom: parent.bottom
        clip: true
        model: column.names
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: column.title

        delegate: Rectangle {
            objectName: "userListRow"
            readonly property string entryName: modelData
            width: entries.width
            height: 5 * Style.gu
            color: Style.white
            border.width: Style.line
            border.color: Style.grey
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 2 * Style.gu
                anchors.right: deleteBtn.left
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: modelData
                font.family: Style.fontRegular.name
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.ignored: true
            }

            Image {
                id: deleteBtn
                objectName: "userListDelete"
                anchors.right: parent.right
                anchors.rightMargin: Style.gu
                anchors.verticalCenter: parent.verticalCenter
                width: 3 * Style.gu
                height: 3 * Style.gu
                source: App.state.isOn ? "qrc:/share/images/ic_delete_green.svg"
                                       : "qrc:/share/images/ic_delete_blue.svg"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Delete %1").arg(modelData)
                Accessible.focusable: true
                Accessible.onPressAction: column.sc.removeFromList(column.allow, modelData)
                Keys.onSpacePressed: column.sc.removeFromList(column.allow, modelData)

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: column.sc.removeFromList(column.allow, modelData)
                }
            }
        }
    }
}
