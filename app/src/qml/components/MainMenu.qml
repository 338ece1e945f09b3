import QtQuick 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../buttons" 1.0

// The left-hand menu: one button per screen. State "on" or "off" (protection
// on or off) colours the current button green or grey; while protection is
// off a button on the grey background shows its dark icon.
Rectangle {
    id: menu

    property bool isOn: false
    property Item curBtn: startBtn

    width: Style.menuWidth
    height: Style.height
    color: Style.black
    state: App.state.isOn ? "on" : "off"

    function icon(btn, onIcon, lightIcon, darkIcon) {
        if (menu.isOn)
            return "qrc:/share/images/" + onIcon
        return "qrc:/share/images/" + (btn.state === "active_off" ? darkIcon : lightIcon)
    }

    // Selects the screen of btn; clicking the current screen's button changes nothing.
    function select(btn, screenState) {
        if (screens.state === screenState)
            return
        for (var i = 0; i < buttons.children.length; ++i)
            buttons.children[i].activate(false)
        btn.activate(true, menu.isOn)
        screens.state = screenState
        menu.curBtn = btn
    }

    onIsOnChanged: menu.curBtn.activate(true, menu.isOn)
    Component.onCompleted: startBtn.activate(true, menu.isOn)

    Column {
        id: buttons

        MainMenuBtn {
            id: startBtn
            objectName: "menuStartBtn"
            accessibleName: qsTr("Start")
            btnIc: menu.icon(startBtn, "ic_save_on_light.svg", "ic_save_off_light.svg", "ic_save_off_dark.svg")
            onClicked: menu.select(startBtn, "start")
        }
        MainMenuBtn {
            id: filterBtn
            objectName: "menuFilterBtn"
            accessibleName: qsTr("Filters")
            btnIc: menu.icon(filterBtn, "ic_filter_light.svg", "ic_filter_light.svg", "ic_filter_dark.svg")
            onClicked: menu.select(filterBtn, "filter")
        }
        MainMenuBtn {
            id: listsBtn
            objectName: "menuListsBtn"
            accessibleName: qsTr("Your lists")
            btnIc: menu.icon(listsBtn, "ic_lists_light.svg", "ic_lists_light.svg", "ic_lists_dark.svg")
            onClicked: menu.select(listsBtn, "lists")
        }
        MainMenuBtn {
            id: activityBtn
            objectName: "menuActivityBtn"
            accessibleName: qsTr("Activity")
            btnIc: menu.icon(activityBtn, "ic_activity_light.svg", "ic_activity_light.svg", "ic_activity_dark.svg")
            onClicked: menu.select(activityBtn, "activity")
        }
        MainMenuBtn {
            id: settingsBtn
            objectName: "menuSettingsBtn"
            accessibleName: qsTr("Settings")
            btnIc: menu.icon(settingsBtn, "ic_set_light.svg", "ic_set_light.svg", "ic_set_dark.svg")
            onClicked: menu.select(settingsBtn, "settings")
        }
        MainMenuBtn {
            id: helpBtn
            objectName: "menuHelpBtn"
            accessibleName: qsTr("Help")
            btnIc: menu.icon(helpBtn, "ic_help_light.svg", "ic_help_light.svg", "ic_help_dark.svg")
            onClicked: menu.select(helpBtn, "help")
        }
        MainMenuBtn {
            id: devBtn
            objectName: "menuDevBtn"
            accessibleName: qsTr("Developer")
            visible: App.state.devMode
            btnIc: menu.icon(devBtn, "ic_dev_light.svg", "ic_dev_light.svg", "ic_dev_dark.svg")
            onClicked: menu.select(devBtn, "dev")
        }
    }

    states: [
        State {
            name: "off"
            PropertyChanges { target: menu; isOn: false }
        },
        State {
            name: "on"
            PropertyChanges { target: menu; isOn: true }
        }
    ]
}
