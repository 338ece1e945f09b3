import QtQuick 2.15
import QtQuick.Window 2.15
import QtGraphicalEffects 1.15
import "../style" 1.0
import "../components"

// The region-selection window: a dialog holding the RegionSelector.
Window {
    id: window


    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    title: qsTr("Add Region")
    color: Style.grey_light
    width: selector.width
    height: selector.height
    minimumWidth: selector.width
    maximumWidth: selector.width
    minimumHeight: selector.height
    maximumHeight: selector.height
    visible: false

    DropShadow {
        anchors.fill: selector
        source: selector
        color: Style.shadow
        horizontalOffset: -Style.halfGu
        verticalOffset: 0
        radius: Style.shadowRadius
        samples: 40
    }

    RegionSelector {
        id: selector
        objectName: "regionSelector"
        anchors.centerIn: parent
    }
}
