import QtQuick 2.15
import "../style" 1.0

// The standard rounded text button in the accent colour. It does not react
// while its opacity is below 1 (screens show a disabled button at 0.5).
Item {
    id: btn

    property string btnText: qsTr("btnText")
    readonly property bool active: btn.opacity >= 1 && btn.enabled

    signal clicked()

    function click() {
        if (!btn.active)
            return
        btn.forceActiveFocus()
        btn.clicked()
    }

    width: Style.grid1
    height: Style.controlHeight
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: btn.btnText
    Accessible.focusable: true
    Accessible.onPressAction: btn.click()
    Keys.onSpacePressed: btn.click()
    Keys.onReturnPressed: btn.click()

    function hoverColor(accent) {
        if (Qt.colorEqual(accent, Style.green_dark))
            return Style.green_dark_hover
        if (Qt.colorEqual(accent, Style.green))
            return Style.green_hover
        return Style.blue_hover
    }

    function pressedColor(accent) {
        if (Qt.colorEqual(accent, Style.green_dark))
            return Style.green_darker
        if (Qt.colorEqual(accent, Style.green))
            return Style.green_dark
        return Style.blue_dark
    }

    Rectangle {
        anchors.fill: parent
        radius: Style.radius
        color: mouseArea.containsMouse && btn.active ? btn.hoverColor(Style.accent) : Style.accent
    }

    Rectangle {
        anchors.fill: parent
        radius: Style.radius
        visible: mouseArea.pressed && btn.active
        color: btn.pressedColor(Style.accent)
    }

    Text {
        anchors.fill: parent
        anchors.leftMargin: 2 * Style.gu
        anchors.rightMargin: 2 * Style.gu
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: btn.btnText
        color: Style.white
        font.family: Style.fontSemiBold.name
        font.bold: true
        font.pointSize: Style.text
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
