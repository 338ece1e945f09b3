import QtQuick 2.15
import "../style" 1.0

// The seven screens; the state selects the one that is shown.
Item {
    id: screens

    property var sc: null
    property Item curScreen: screenStart

    width: Style.width - 56
    height: Style.height
    state: "start"

    ScreenStart {
        id: screenStart
        objectName: "screenStart"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenStart
    }

    ScreenFilter {
        id: screenFilter
        objectName: "screenFilter"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenFilter
    }

    ScreenLists {
        id: screenLists
        objectName: "screenLists"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenLists
    }

    ScreenActivity {
        id: screenActivity
        objectName: "screenActivity"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenActivity
    }

    ScreenSettings {
        id: screenSettings
        objectName: "screenSettings"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenSettings
    }

    ScreenHelp {
        id: screenHelp
        objectName: "screenHelp"
        anchors.fill: parent
        visible: screens.curScreen === screenHelp
    }

    ScreenDev {
        id: screenDev
        objectName: "screenDev"
        anchors.fill: parent
        sc: screens.sc
        visible: screens.curScreen === screenDev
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
