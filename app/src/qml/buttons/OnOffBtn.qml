import QtQuick 2.15
import "../style" 1.0

// The pill that switches protection on and off; it shows "Deactivate" while
// isOn and "Activate" otherwise. It does not react while its opacity is below 1.
Item {
    id: btn

    property bool isOn: false
    property color btnColor: isOn ? Style.green_dark : Style.blue
    property url btnIc: isOn ? "qrc:/share/images/ic_turn_on_light.svg" : "qrc:/share/images/ic_turn_off_light.svg"
    property string btnText: isOn ? qsTr("Deactivate") : qsTr("Activate")
    readonly property bool btnContainsMouse: mouseArea.containsMouse
    readonly property bool active: btn.opacity >= 1 && btn.enabled

    signal clicked()

    function click() {
        if (!btn.active)
            return
        btn.forceActiveFocus()
        btn.clicked()
    }

    width: Style.onOffWidth
    height: Style.controlHeight
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: btn.btnText
    Accessible.focusable: true
    Accessible.onPressAction: btn.click()
    Keys.onSpacePressed: btn.click()
    Keys.onReturnPressed: btn.click()

    Rectangle {
        anchors.fill: parent
        radius: Style.controlHeight / 2
        color: {
            if (mouseArea.pressed && btn.active)
                return btn.isOn ? Style.green_darker : Style.blue_dark
            if (mouseArea.containsMouse && btn.active)
                return btn.isOn ? Style.green_dark_hover : Style.blue_hover
            return btn.btnColor
        }
    }

    Text {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: 2 * Style.gu
        anchors.right: icon.left
        anchors.rightMargin: Style.halfGu
        text: btn.btnText
        color: Style.white
        elide: Text.ElideRight
        font.family: Style.fontSemiBold.name
        font.bold: true
        font.pointSize: Style.text
        Accessible.ignored: true
    }

    Image {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 2 * Style.gu
        width: Style.icon
        height: Style.icon
        sourceSize.width: Style.iconSource
        sourceSize.height: Style.iconSource
        source: btn.btnIc
        opacity: mouseArea.pressed && btn.active ? 0.8 : 1
        Accessible.ignored: true
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        enabled: btn.active
        onClicked: btn.click()
    }
}
