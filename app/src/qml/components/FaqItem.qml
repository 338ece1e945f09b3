import QtQuick 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"

// One foldable question of the help screen: state "hide" shows the title
// only (56 high), "show" the answer as well.
Rectangle {
    id: item

    property alias faqTitle: title.text
    property alias faqDescription: description.text

    signal descriptionShow(bool show, int height)

    implicitHeight: 8 * Style.gu + description.implicitHeight
    color: Style.white
    border.width: Style.line
    border.color: Style.grey
    state: "hide"

    function toggle() {
        item.state = item.state === "hide" ? "show" : "hide"
        item.descriptionShow(item.state === "show", description.height)
    }

    Item {
        id: toggleBtn
        objectName: "faqToggle"
        x: Style.gu
        y: Style.gu
        width: Style.controlHeight
        height: Style.controlHeight
        activeFocusOnTab: true

        readonly property string accent: App.state.isOn ? "green" : "blue"

        Accessible.role: Accessible.Button
        Accessible.name: item.state === "hide" ? qsTr("Show answer") : qsTr("Hide answer")
        Accessible.description: title.text
        Accessible.focusable: true
        Accessible.onPressAction: item.toggle()
        Keys.onSpacePressed: item.toggle()
        Keys.onReturnPressed: item.toggle()

        Image {
            anchors.centerIn: parent
            width: Style.icon
            height: Style.icon
            sourceSize.width: Style.iconSource
            sourceSize.height: Style.iconSource
            source: "qrc:/share/images/" + (item.state === "hide" ? "ic_add_" : "ic_remove_") + toggleBtn.accent + ".svg"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: item.toggle()
        }
    }

    StdText {
        id: title
        anchors.left: toggleBtn.right
        anchors.right: parent.right
        anchors.rightMargin: 3 * Style.gu
        anchors.verticalCenter: toggleBtn.verticalCenter
        wrapMode: TextEdit.Wrap
        font.bold: true
        font.pixelSize: Style.text
        color: Style.black
        Accessible.role: Accessible.Heading
    }

    StdText {
        id: description
        anchors.left: toggleBtn.right
        anchors.right: parent.right
        anchors.rightMargin: 3 * Style.gu
        anchors.top: title.bottom
        anchors.topMargin: Style.gu
        wrapMode: TextEdit.Wrap
        font.pixelSize: Style.text
    }

    states: [
        State {
            name: "hide"
            PropertyChanges { target: description; visible: false }
            PropertyChanges { target: item; height: Style.sectionHeight }
        },
        State {
            name: "show"
            PropertyChanges { target: description; visible: true }
        }
    ]
}
