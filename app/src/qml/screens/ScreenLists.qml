import QtQuick 2.15
import QtQuick.Controls 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The user's own say: the names blocked lately, each with Allow, and the allow
// and block lists. Everything comes from and goes to the communicator.
Rectangle {
    id: screen

    readonly property ServiceCommunicator sc: App.communicator
    readonly property alias recentView: recent
    readonly property alias allowColumn: allowColumn
    readonly property alias blockColumn: blockColumn

    color: Style.white

    MouseArea {
        anchors.fill: parent
        onClicked: screen.forceActiveFocus()
    }

    Item {
        id: header
        width: parent.width
        height: 9 * Style.gu

        StdText {
            anchors.centerIn: parent
            text: qsTr("Your lists")
            font.bold: true
            font.pixelSize: Style.title
            color: Style.black
            Accessible.role: Accessible.Heading
        }
    }

    SectionBar {
        id: recentBar
        anchors.top: header.bottom
        width: parent.width
        title: qsTr("Recently blocked")
    }

    StdText {
        objectName: "recentEmpty"
        anchors.centerIn: recent
        visible: recent.count === 0
        text: qsTr("No name has been blocked yet.")
        font.pixelSize: Style.text
        color: Style.text_color
    }

    ListView {
        id: recent
        objectName: "recentlyBlockedList"
        anchors.top: recentBar.bottom
        anchors.topMargin: Style.gu
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: 30 * Style.gu
        clip: true
        model: App.recentlyBlocked
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Recently blocked")

        delegate: Rectangle {
            objectName: "recentRow"
            readonly property string blockedName: model.name
            width: recent.width
            height: 6 * Style.gu
            color: Style.white
            border.width: Style.line
            border.color: Style.grey
            Accessible.role: Accessible.ListItem
            Accessible.name: qsTr("%1, blocked by %2 at %3").arg(model.name).arg(model.reasonsText).arg(model.time)

            Text {
                id: nameText
                anchors.left: parent.left
                anchors.leftMargin: 2 * Style.gu
                anchors.right: allowBtn.left
                anchors.rightMargin: 2 * Style.gu
                y: Style.gu / 2
                elide: Text.ElideMiddle
                text: model.name
                font.family: Style.fontSemiBold.name
                font.pixelSize: Style.text
                color: Style.black
                Accessible.ignored: true
            }

            Text {
                anchors.left: nameText.left
                anchors.right: nameText.right
                anchors.top: nameText.bottom
                elide: Text.ElideRight
                text: qsTr("%1 · %2 · %n time(s)", "", model.count).arg(model.reasonsText).arg(model.time)
                font.family: Style.fontRegular.name
                font.pixelSize: Style.smallText
                color: Style.text_color
                Accessible.ignored: true
            }

            StdBtn {
                id: allowBtn
                objectName: "recentAllowBtn"
                anchors.right: parent.right
                anchors.rightMargin: Style.gu
                anchors.verticalCenter: parent.verticalCenter
                width: 12 * Style.gu
                height: 4 * Style.gu
                btnText: qsTr("Allow")
                Accessible.name: qsTr("Allow %1").arg(model.name)
                visible: screen.sc.allowList.indexOf(model.name) < 0
                onClicked: screen.sc.allowName(model.name)
            }
        }
    }

    SectionBar {
        id: listsBar
        anchors.top: recent.bottom
        anchors.topMargin: Style.gu
        width: parent.width
        title: qsTr("Your lists")
    }

    UserListColumn {
        id: allowColumn
        anchors.top: listsBar.bottom
        anchors.topMargin: Style.gu
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2 * Style.gu
        anchors.left: parent.left
        anchors.leftMargin: 3 * Style.gu
        width: (screen.width - 8 * Style.gu) / 2
        allow: true
        title: qsTr("Always allow")
        error: screen.sc.userListsError
    }

    UserListColumn {
        id: blockColumn
        anchors.top: allowColumn.top
        anchors.bottom: allowColumn.bottom
        anchors.right: parent.right
        anchors.rightMargin: 3 * Style.gu
        width: allowColumn.width
        allow: false
        title: qsTr("Always block")
    }
}
