import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0

// A 40 × 40 check box whose box fills with the accent colour when checked.
// Its text is not drawn: it is the name assistive technology reads, the label
// the box stands beside.
CheckBox {
    id: box

    width: Style.controlHeight
    height: Style.controlHeight
    checked: true
    padding: 0
    spacing: 0

    Accessible.name: box.text
    // Assistive technology switches it the way a click does.
    Accessible.onToggleAction: box.clickLikeAUser()
    Accessible.onPressAction: box.clickLikeAUser()

    function clickLikeAUser() {
        if (!box.enabled)
            return
        box.toggle()
        box.clicked()
    }

    indicator: Rectangle {
        x: (box.width - width) / 2
        y: (box.height - height) / 2
        width: Style.icon
        height: Style.icon
        radius: Style.radius
        color: box.checked ? Style.accent : Style.grey
        border.width: box.checked ? 0 : Style.line
        border.color: Style.grey_dark

        Image {
            anchors.centerIn: parent
            width: Style.smallIcon
            height: Style.smallIcon
            sourceSize.width: Style.iconSource
            sourceSize.height: Style.iconSource
            visible: box.checked
            source: "qrc:/share/images/ic_done_light.svg"
        }
    }

    contentItem: Item {}
}
