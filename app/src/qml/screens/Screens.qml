import QtQuick 2.15
import "../style" 1.0

// The seven screens; the state selects the one that is shown. While the service
// does not answer, every screen but the start screen is disabled: the start
// screen says why and its switch still asks (the request waits for the service).
Item {
    id: screens

    property bool serviceConnected: true
    property Item curScreen: screenStart

    width: Style.width - Style.menuWidth
    height: Style.height
    state: "start"

    ScreenStart {
        id: screenStart
        objectName: "screenStart"
        anchors.fill: parent
        visible: screens.curScreen === screenStart
    }

    ScreenFilter {
        id: screenFilter
        objectName: "screenFilter"
        anchors.fill: parent
        visible: screens.curScreen === screenFilter
        enabled: screens.serviceConnected
    }

    ScreenLists {
        id: screenLists
        objectName: "screenLists"
        anchors.fill: parent
        visible: screens.curScreen === screenLists
        enabled: screens.serviceConnected
    }

    ScreenActivity {
        id: screenActivity
        objectName: "screenActivity"
        anchors.fill: parent
        visible: screens.curScreen === screenActivity
    }

    ScreenSettings {
        id: screenSettings
        objectName: "screenSettings"
        anchors.fill: parent
        visible: screens.curScreen === screenSettings
        enabled: screens.serviceConnected
    }

    ScreenHelp {
        id: screenHelp
        objectName: "screenHelp"
        anchors.fill: parent
        visible: screens.curScreen === screenHelp
        enabled: screens.serviceConnected
    }

    ScreenDev {
        id: screenDev
        objectName: "screenDev"
        anchors.fill: parent
        visible: screens.curScreen === screenDev
        enabled: screens.serviceConnected
    }

    states: [
        State {
            name: "start"
            PropertyChanges { target: screens; curScreen: screenStart }
        },
        State {
            name: "filter"
            PropertyChanges { target: screens; curScreen: screenFilter }
        },
        State {
            name: "lists"
            PropertyChanges { target: screens; curScreen: screenLists }
        },
        State {
            name: "activity"
            PropertyChanges { target: screens; curScreen: screenActivity }
        },
        State {
            name: "settings"
            PropertyChanges { target: screens; curScreen: screenSettings }
        },
        State {
            name: "help"
            PropertyChanges { target: screens; curScreen: screenHelp }
        },
        State {
            name: "dev"
            PropertyChanges { target: screens; curScreen: screenDev }
        }
    ]
}
