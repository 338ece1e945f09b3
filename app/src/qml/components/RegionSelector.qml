import QtQuick 2.15
import "../style" 1.0
import "../fonts"

// The list of every continent with a check box; a tick records the choice in
// the region model, which sends it to the service after a quiet period.
Rectangle {
    id: selector

    width: 40 * Style.gu
    height: content.height + 2 * Style.gu
    color: Style.grey_dark

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 2 * Style.gu
        color: Style.black
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2 * Style.gu
        color: Style.white
    }

    Column {
        id: content
        y: Style.gu
        width: parent.width
        spacing: Style.line

        Rectangle {
            width: parent.width
            height: Style.controlHeight
            color: Style.black

            StdText {
                anchors.left: parent.left
                anchors.leftMargin: 2 * Style.gu
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -Style.halfGu
                text: qsTr("Add Region")
                font.bold: true
                font.capitalization: Font.AllUppercase
                font.pixelSize: Style.section
                color: Style.white
                Accessible.role: Accessible.Heading
            }
        }

        ListView {
            id: list
            objectName: "regionList"
            width: parent.width
            height: Style.controlHeight * continentsModel.rowCount
            interactive: false
            model: continentsModel

            delegate: RegionItem {
                width: list.width
                regionName: model.regionName
                regionChecked: !!model.regionChecked
                onClicked: model.regionTransaction = boxChecked
            }
        }
    }
}
