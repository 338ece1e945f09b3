import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Qt.labs.platform 1.1 as Platform
import com.design.workflow 1.0
import "style" 1.0
import "components"
import "screens"
import "update"

// The main window: the menu, the screens, the tray icon, the region window
// and the update dialogs. The communicator and the state come from App.
ApplicationWindow {
    id: root

    readonly property ServiceCommunicator sc: App.communicator

    // Shows, raises and activates the window (tray, second start).
    function onShowApplication() {
        root.show()
        root.raise()
        root.requestActivate()
    }

    width: Style.width
    height: Style.height
    minimumWidth: Style.width
    maximumWidth: Style.width
    minimumHeight: Style.height
    maximumHeight: Style.height
    visible: true
    title: "Velnor"
    color: Style.grey_light

    onClosing: screenFilterRegions.close()

    Connections {
        target: App.state
        function onShowRequested() { root.onShowApplication() }
    }

    MainMenu {
        id: mainMenu
        objectName: "mainMenu"
        anchors.left: parent.left
        anchors.top: parent.top
    }

    Screens {
        id: screens
        objectName: "screens"
        anchors.left: mainMenu.right
        anchors.top: parent.top
        serviceConnected: App.state.connected
    }

    ScreenFilterRegions {
        id: screenFilterRegions
        objectName: "screenFilterRegions"
    }

    NewVersionDialog {
        id: newVersionDialog
        objectName: "newVersionDialog"
        onAccepted: {
            console.log("show UpdatesProgressDialog")
            progressUpdateDialog.show()
            progressUpdateDialog.raise()
            progressUpdateDialog.requestActivate()
            updates.downloadUpdate()
        }
    }

    ProgressUpdateDialog {
        id: progressUpdateDialog
        objectName: "progressUpdateDialog"
        onCanceled: updates.cancelUpdate()
    }

    CloseAppDialog {
        id: closeAppDialog
        objectName: "closeAppDialog"
        onAccepted: updates.installUpdate()
    }

    Connections {
        target: typeof updates !== "undefined" ? updates : null
        function onNewVersion(newVer) {
            console.log("show NewVersionDialog")
            newVersionDialog.show()
            newVersionDialog.raise()
            newVersionDialog.requestActivate()
        }
        function onQuestionCloseApp() {
            console.log("show CloseAppDialog")
            closeAppDialog.show()
            closeAppDialog.raise()
            closeAppDialog.requestActivate()
        }
    }

    Platform.SystemTrayIcon {
        id: trayIcon
        objectName: "trayIcon"
        visible: true
        icon.source: sc.isPaused ? "qrc:/share/images/logo_paused.png" : "qrc:/share/images/logo.png"
        tooltip: sc.isPaused ? qsTr("Velnor paused until %1").arg(sc.pausedUntilText)
                 : sc.networkLoginActive ? qsTr("Velnor: filtering paused for a network login page") : "Velnor"

        menu: Platform.Menu {
            id: trayMenu
            Platform.MenuItem {
                text: qsTr("Open")
                onTriggered: root.onShowApplication()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                objectName: "trayPause5Minutes"
                text: qsTr("Pause for 5 minutes")
                enabled: sc.isOn || sc.isPaused
                onTriggered: sc.pauseFor(300)
            }
            Platform.MenuItem {
                objectName: "trayPause1Hour"
                text: qsTr("Pause for 1 hour")
                enabled: sc.isOn || sc.isPaused
                onTriggered: sc.pauseFor(3600)
            }
            Platform.MenuItem {
                objectName: "trayPauseTomorrow"
                text: qsTr("Pause until tomorrow")
                enabled: sc.isOn || sc.isPaused
                onTriggered: sc.pauseUntilTomorrow()
            }
            Platform.MenuItem {
                objectName: "trayResume"
                text: qsTr("Resume")
                enabled: sc.isPaused
                onTriggered: sc.resume()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                text: qsTr("Quit")
                onTriggered: Qt.quit()
            }
        }

        onActivated: {
            if (reason === Platform.SystemTrayIcon.Context)
                trayMenu.open()
            else
                root.onShowApplication()
        }
    }
}
