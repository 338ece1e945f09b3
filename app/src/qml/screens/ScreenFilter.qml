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

    readonly property ServiceCommunicator sc: App.communicator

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

        width: Style.filterCardWidth
        height: Style.filterCardHeight
        radius: Style.radius
        border.width: Style.line
        color: toggle.checked ? Style.green_tint : Style.white
        border.color: toggle.checked ? Style.green_darker : Style.grey

        function current() {
            return !!screen.sc[card.filterProperty]
        }

        StdText {
            id: headline
            x: 2 * Style.gu
            y: 2 * Style.gu
            font.bold: true
            font.pixelSize: Style.h1
            color: Style.black
            Accessible.role: Accessible.Heading
        }

        SwitchBtn {
            id: toggle
            anchors.right: parent.right
            anchors.rightMargin: 2 * Style.gu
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
            anchors.topMargin: 1.5 * Style.gu
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 2 * Style.gu
            anchors.rightMargin: 2 * Style.gu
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
        height: Style.barHeight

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
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: 9 * Style.gu
        radius: Style.radius
        color: Style.green_tint
        border.width: Style.line
        border.color: Style.green_darker

        StdText {
            id: basicHeadline
            x: 2 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Basic Filter")
            font.bold: true
            font.pixelSize: Style.h1
            color: Style.black
            Accessible.role: Accessible.Heading
        }

        StdText {
            anchors.left: basicHeadline.right
            anchors.leftMargin: 5 * Style.gu
            anchors.right: parent.right
            anchors.rightMargin: 3 * Style.gu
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
        anchors.topMargin: 2 * Style.gu
        x: 3 * Style.gu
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
        anchors.leftMargin: 2 * Style.gu
        filterProperty: "isMediaFilterOn"
        headline: qsTr("Social-Media Filter")
        description: qsTr("Whether for self-protection or for family members - VELNOR offers you the opportunity to stop the consumption of these time-consuming networks by blocking requests.")
        switchBtn.objectName: "mediaSwitch"
    }

    SectionBar {
        id: regionBar
        anchors.top: familyCard.bottom
        anchors.topMargin: 2 * Style.gu
        width: parent.width
        title: qsTr("Filter Regions")

        StdBtn {
            objectName: "addRegionBtn"
            anchors.right: parent.right
            anchors.rightMargin: 3 * Style.gu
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
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: Style.regionTilesHeight
        interactive: false
        cellWidth: Style.grid1 + 2 * Style.gu
        cellHeight: 8 * Style.gu
        model: filterContinentsModel
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Filter Regions")

        delegate: Rectangle {
            objectName: "regionTile"
            readonly property string name: model.regionName
            y: 2 * Style.gu
            width: Style.grid1
            height: 6 * Style.gu
            border.width: Style.line
            color: screen.state === "on" ? Style.green_tint : Style.white
            border.color: screen.state === "on" ? Style.green_darker : Style.grey

            StdText {
                x: 2 * Style.gu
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
                width: 6 * Style.gu
                height: 6 * Style.gu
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
                    width: Style.icon
                    height: Style.icon
                    sourceSize.width: Style.iconSource
                    sourceSize.height: Style.iconSource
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
