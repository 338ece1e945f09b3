import QtQuick 2.15
import "../style" 1.0

// One button of the main menu: an icon on a coloured square. The active
// states are set through activate(); hover and press apply only while the
// button is not active.
Item {
    id: btn

    property color btnColor: Style.black
    property url btnIc
    // The name assistive technology reads: what the button opens.
    property string accessibleName
    // "active_on", "active_off" or "" while not active.
    property string activeState: ""

    signal clicked()

    function activate(isActive, isOn) {
        btn.activeState = isActive ? (isOn ? "active_on" : "active_off") : ""
    }

    width: Style.menuWidth
    height: Style.barHeight
    activeFocusOnTab: true
    state: activeState !== "" ? activeState
                              : (mouseArea.pressed ? "pressed" : (mouseArea.containsMouse ? "hovered" : "default"))

    Accessible.role: Accessible.Button
    Accessible.name: btn.accessibleName
    Accessible.focusable: true
    Accessible.onPressAction: btn.click()
    Keys.onSpacePressed: btn.click()
    Keys.onReturnPressed: btn.click()

    function click() {
        btn.forceActiveFocus()
        btn.clicked()
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: btn.btnColor
    }

    Image {
        id: icon
        anchors.centerIn: parent
        width: Style.icon
        height: Style.icon
        sourceSize.width: Style.iconSource
        sourceSize.height: Style.iconSource
        source: btn.btnIc
        Accessible.ignored: true
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: btn.click()
    }

    states: [
        State {
            name: "default"
            PropertyChanges { target: btn; btnColor: Style.black }
            PropertyChanges { target: icon; opacity: 1 }
        },
        State {
            name: "pressed"
            PropertyChanges { target: btn; btnColor: Style.black_true }
            PropertyChanges { target: icon; opacity: 0.8 }
        },
        State {
            name: "hovered"
            PropertyChanges { target: btn; btnColor: Style.black_hover }
            PropertyChanges { target: icon; opacity: 1 }
        },
        State {
            name: "active_on"
            PropertyChanges { target: btn; btnColor: Style.green }
            PropertyChanges { target: icon; opacity: 1 }
        },
        State {
            name: "active_off"
            PropertyChanges { target: btn; btnColor: Style.grey }
            PropertyChanges { target: icon; opacity: 1 }
        }
    ]
}
