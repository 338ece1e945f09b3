import QtQuick 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The filter screen: the basic filter (always active), switches for the
// family and social-media filters, and the blocked continents as tiles. State
// "on"/"off" follows the service's protection state.
Rectangle {
    id: screen

    property var sc: null

    color: Style.white
    state: App.state.isOn ? "on" : "off"

    // A filter card with a headline, a text and a switch bound to one of the
    // communicator's filter properties.
    component FilterCard: Rectangle {
        id: card

        property alias headline: headline.text
        property alias description: description.text
        property alias switchBtn: toggle
        // The communicator property the switch shows and writes.
        property string filterProperty

        width: 390
        height: 160
        radius: 4
        border.width: 1
        color: toggle.checked ? Qt.rgba(Style.green.r, Style.green.g, Style.green.b, 0.16) : Style.white
        border.color: toggle.checked ? Style.green_darker : Style.grey

        function current() {
            return screen.sc ? !!screen.sc[card.filterProperty] : false
        }

        StdText {
            id: headline
            x: 16
            y: 16
            font.bold: true
            font.pixelSize: Style.h1
            color: Style.black
            Accessible.role: Accessible.Heading
        }

        SwitchBtn {
            id: toggle
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: headline.verticalCenter
            text: headline.text
            checked: card.current()
            enabled: screen.state === "on"
            opacity: enabled ? 1 : 0.5
            onClicked: {
                if (toggle.checked !== card.current())
                    screen.sc[card.filterProperty] = toggle.checked
                // A click replaces the binding; the switch shows the property again.
                toggle.checked = Qt.binding(card.current)
            }
        }

        StdText {
            id: description
            anchors.top: headline.bottom
            anchors.topMargin: 12
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            wrapMode: TextEdit.Wrap
            font.pixelSize: Style.text
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: screen.forceActiveFocus()
    }

    Item {
        id: header
        width: parent.width
        height: 72

        StdText {
            anchors.centerIn: parent
            text: qsTr("Your Filters")
            font.bold: true
            font.pixelSize: Style.title
            color: Style.black
            Accessible.role: Accessible.Heading
        }
    }

    Rectangle {
        id: basicCard
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        height: 72
        radius: 4
        color: Qt.rgba(Style.green.r, Style.green.g, Style.green.b, 0.16)
        border.width: 1
        border.color: Style.green_darker

        StdText {
            id: basicHeadline
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Basic Filter")
            font.bold: true
            font.pixelSize: Style.h1
            color: Style.black
            Accessible.role: Accessible.Heading
        }

        StdText {
            anchors.left: basicHeadline.right
            anchors.leftMargin: 40
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: TextEdit.Wrap
            text: qsTr("As soon as you activate safe surfing, advertisements are blocked and thus triggered tracking is prevented. Your surfing behavior remains anonymous and you can surf carefree.")
            font.pixelSize: Style.text
        }
    }

    FilterCard {
        id: familyCard
        objectName: "familyCard"
        anchors.top: basicCard.bottom
        anchors.topMargin: 16
        x: 24
        filterProperty: "isFamilyFilterOn"
        headline: qsTr("Family Filter")
        description: qsTr("\nThe VELNOR family filter blocks access to over 1 million websites that are not intended for children's eyes.")
        switchBtn.objectName: "familySwitch"
    }

    FilterCard {
        id: mediaCard
        objectName: "mediaCard"
        anchors.top: familyCard.top
        anchors.left: familyCard.right
        anchors.leftMargin: 16
        filterProperty: "isMediaFilterOn"
        headline: qsTr("Social-Media Filter")
        description: qsTr("Whether for self-protection or for family members - VELNOR offers you the opportunity to stop the consumption of these time-consuming networks by blocking requests.")
        switchBtn.objectName: "mediaSwitch"
    }

    SectionBar {
        id: regionBar
        anchors.top: familyCard.bottom
        anchors.topMargin: 16
        width: parent.width
        title: qsTr("Filter Regions")

        StdBtn {
            objectName: "addRegionBtn"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            btnText: qsTr("Add Region")
            onClicked: {
                screenFilterRegions.show()
                screenFilterRegions.raise()
                screenFilterRegions.requestActivate()
            }
        }
    }

    GridView {
        id: tiles
        objectName: "regionTiles"
        anchors.top: regionBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        height: 300
        interactive: false
        cellWidth: 203
        cellHeight: 64
        model: filterContinentsModel
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Filter Regions")

        delegate: Rectangle {
            objectName: "regionTile"
            readonly property string name: model.regionName
            y: 16
            width: 187
            height: 48
            border.width: 1
            color: screen.state === "on" ? Qt.rgba(Style.green.r, Style.green.g, Style.green.b, 0.16) : Style.white
            border.color: screen.state === "on" ? Style.green_darker : Style.grey

            StdText {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: model.regionName
                font.bold: true
                font.pixelSize: Style.section
                color: Style.text_color
            }

            Item {
                id: closeArea
                objectName: "regionTileClose"
                anchors.right: parent.right
                width: 48
                height: 48
                activeFocusOnTab: true

                function remove() { model.regionTransaction = false }

                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Remove %1").arg(model.regionName)
                Accessible.focusable: true
                Accessible.onPressAction: closeArea.remove()
                Keys.onSpacePressed: closeArea.remove()
                Keys.onReturnPressed: closeArea.remove()

                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    sourceSize.width: 48
                    sourceSize.height: 48
                    source: "qrc:/share/images/ic_close_dark.svg"
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: closeArea.remove()
                }
            }
        }
    }

    states: [
        State { name: "off" },
        State { name: "on" }
    ]
}
