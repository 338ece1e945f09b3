import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0

// A 48 × 24 switch in the accent colour. Its text is not drawn: it is the name
// assistive technology reads, the label the switch stands beside.
Switch {
    id: control

    checked: true
    padding: 0
    spacing: 0
    implicitWidth: Style.switchWidth
    implicitHeight: Style.switchHeight

    Accessible.name: control.text
    // Assistive technology switches it the way a click does.
    Accessible.onToggleAction: control.clickLikeAUser()
    Accessible.onPressAction: control.clickLikeAUser()

    function clickLikeAUser() {
        if (!control.enabled)
            return
        control.toggle()
        control.clicked()
    }

    indicator: Rectangle {
        implicitWidth: Style.switchWidth
        implicitHeight: Style.switchHeight
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: Style.switchRadius
        color: control.checked ? Style.accent : Style.grey_darker

        Rectangle {
            x: control.checked ? parent.width - width - Style.switchKnobInset : Style.switchKnobInset
            y: Style.switchKnobInset
            width: Style.switchKnob
            height: Style.switchKnob
            radius: Style.switchKnob / 2
            color: control.down ? Style.grey_light : Style.white
        }
    }

    contentItem: Item {}
}
