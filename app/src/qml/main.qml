import QtQuick 2.15
import QtQuick.Window 2.15
import com.design.workflow 1.0

// Placeholder main window until the screens exist: shows the connection state.
Window {
    id: root
    width: 480
    height: 320
    visible: true
    title: "Velnor"

    function onShowApplication() {
        root.show()
        root.raise()
        root.requestActivate()
    }

    ServiceCommunicator {
        id: communicator
        onRegionsConfigurationChanged: regionsModel.restoreState(data)
    }

    Connections {
        target: regionsModel
        function onNewState(state) { communicator.regionsConfiguration = state }
    }

    Text {
        anchors.centerIn: parent
        text: communicator.isOn ? qsTr("Protection is on") : qsTr("Protection is off")
    }
}
