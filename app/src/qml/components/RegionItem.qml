import QtQuick 2.15
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0

// One continent of the region window: its name and a check box.
Rectangle {
    id: item

    property string regionName: qsTr("Region")
    property bool regionChecked: false
    // The check box's state right after a click, before the model answers.
    readonly property alias boxChecked: box.checked

    signal clicked()

    height: Style.controlHeight
    color: Style.white

    StdText {
        anchors.left: parent.left
        anchors.leftMargin: 2 * Style.gu
        anchors.verticalCenter: parent.verticalCenter
        text: item.regionName
        font.bold: true
        font.pixelSize: Style.text
        color: Style.black
    }

    CheckBoxBtn {
        id: box
        objectName: "regionCheckBox"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: item.regionName
        checked: item.regionChecked
        onClicked: {
            item.clicked()
            // A click replaces the binding; the model's answer is shown again.
            box.checked = Qt.binding(function () { return item.regionChecked })
        }
    }
}
