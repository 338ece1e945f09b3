import QtQuick 2.15
import QtQuick.Controls 2.15
import com.design.models 1.0
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The settings screen: split-DNS rules (add, edit in place, delete) and the
// advanced switches. Rule changes are sent as the whole new list; the table
// shows only what the service reports back.
Rectangle {
    id: screen

    readonly property ServiceCommunicator sc: App.communicator
    // One or more IPv4 addresses separated by single commas.
    readonly property var serversPattern: /(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3}(,(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3})*/
    // Labels followed by dots, then an optional last label.
    readonly property var domainPattern: /^(?:[_a-z0-9\*\?](?:[_a-z0-9-\*\?]{0,61}[a-z0-9\*\?])?\.)+(?:[a-z\*\?](?:[a-z0-9-\*\?]{0,61}[a-z0-9\*\?])?)?$/
    readonly property ExtraDnsServersModel rulesModel: App.rulesModel

    color: Style.white

    function updateAddButton() {
        var ok = networkInput.textInputAcceptableInput && serversInput.textInputAcceptableInput
        addBtn.enabled = ok
        addBtn.opacity = ok ? 1 : 0.5
    }

    function addRule() {
        addBtn.enabled = false
        addBtn.opacity = 0.5
        screen.sc.extraDnsServersConfiguration = rulesModel.changeStateAddEntry(networkInput.textInputText,
                                                                                serversInput.textInputText)
        networkInput.textInputText = ""
        serversInput.textInputText = ""
    }

    function editDomain(row, text, shown, servers) {
        if (text !== shown)
            screen.sc.extraDnsServersConfiguration = rulesModel.changeStateEditEntry(row, text, servers.join(","))
    }

    function editServers(row, text, shown, domain) {
        if (text !== shown)
            screen.sc.extraDnsServersConfiguration = rulesModel.changeStateEditEntry(row, domain, text)
    }

    function devSwitchClicked(on) {
        App.state.devMode = on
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
            text: "Settings"
            font.bold: true
            font.pixelSize: Style.title
            color: Style.black
            Accessible.role: Accessible.Heading
        }
    }

    SectionBar {
        id: splitBar
        anchors.top: header.bottom
        width: parent.width
        title: qsTr("Split DNS")
    }

    Item {
        id: addRow
        anchors.top: splitBar.bottom
        width: parent.width
        height: 11 * Style.gu

        StdInputItem {
            id: networkInput
            objectName: "networkInput"
            x: 3 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            width: Style.ruleInputWidth
            textInputLabel: qsTr("Network")
            textInputPlaceholder: qsTr("e.g. *.your-domain.com")
            textInputValidator: RegularExpressionValidator { regularExpression: screen.domainPattern }
            onTextEdited: screen.updateAddButton()
        }

        StdInputItem {
            id: serversInput
            objectName: "serversInput"
            anchors.left: networkInput.right
            anchors.leftMargin: 2 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            width: Style.ruleInputWidth
            textInputLabel: qsTr("IP-Address")
            textInputPlaceholder: qsTr("e.g. 123.456.789.001")
            textInputValidator: RegularExpressionValidator { regularExpression: screen.serversPattern }
            onTextEdited: screen.updateAddButton()
        }

        StdBtn {
            id: addBtn
            objectName: "addRuleBtn"
            anchors.right: parent.right
            anchors.rightMargin: 3 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            btnText: qsTr("Add")
            enabled: false
            opacity: 0.5
            onClicked: screen.addRule()
        }
    }

    Rectangle {
        id: panel
        anchors.top: addRow.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: Style.rulesHeight
        radius: Style.radius
        color: Style.white
        border.width: Style.line
        border.color: Style.grey

        readonly property real fifth: (panel.width - 2 * Style.line) / 5

        Row {
            id: headingRow
            x: Style.line
            y: Style.rulesHeadingTop
            height: Style.controlHeight

            Repeater {
                model: [
                    { title: qsTr("Network"), fifths: 2, centred: false },
                    { title: qsTr("IP-Address"), fifths: 2, centred: false },
                    { title: qsTr("Options"), fifths: 1, centred: true }
                ]
                delegate: Item {
                    width: panel.fifth * modelData.fifths
                    height: Style.controlHeight

                    StdText {
                        x: modelData.centred ? (parent.width - width) / 2 : 2 * Style.gu
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.title
                        font.bold: true
                        font.pixelSize: Style.text
                        color: Style.text_color
                        Accessible.role: Accessible.ColumnHeader
                    }
                }
            }
        }

        Rectangle {
            id: headingLine
            anchors.top: headingRow.bottom
            x: Style.line
            width: panel.width - 2 * Style.line
            height: Style.line
            color: Style.grey
        }

        TableView {
            id: rules
            objectName: "rulesTable"
            anchors.top: headingLine.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.line
            anchors.topMargin: 0
            model: rulesModel
            clip: true
            reuseItems: false
            boundsBehavior: Flickable.StopAtBounds
            columnSpacing: 0
            rowSpacing: 0
            columnWidthProvider: function (column) { return column === 2 ? panel.fifth : panel.fifth * 2 }
            rowHeightProvider: function () { return Style.controlHeight }
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.role: Accessible.Table
            Accessible.name: qsTr("Split DNS")

            onWidthChanged: forceLayout()

            delegate: Item {
                id: cell
                readonly property int rowIndex: row
                readonly property int columnIndex: column
                objectName: column === 0 ? "domainCell" : (column === 1 ? "serversCell" : "deleteCell")
                implicitWidth: column === 2 ? panel.fifth : panel.fifth * 2
                implicitHeight: Style.controlHeight

                StdTextInput {
                    id: input
                    objectName: "cellInput"
                    visible: cell.columnIndex < 2
                    enabled: cell.columnIndex < 2
                    x: 2 * Style.gu
                    width: parent.width - 3 * Style.gu
                    anchors.verticalCenter: parent.verticalCenter
                    text: cell.columnIndex < 2 ? model.display : ""
                    font.pixelSize: Style.text
                    validator: RegularExpressionValidator {
                        regularExpression: cell.columnIndex === 0 ? screen.domainPattern : screen.serversPattern
                    }
                    Accessible.role: Accessible.Cell
                    Accessible.name: input.text
                    Accessible.description: cell.columnIndex === 0 ? qsTr("Network") : qsTr("IP-Address")
                    Accessible.ignored: !input.visible
                    onEditingFinished: {
                        if (cell.columnIndex === 0)
                            screen.editDomain(cell.rowIndex, input.text, model.display, model.dns)
                        else if (cell.columnIndex === 1)
                            screen.editServers(cell.rowIndex, input.text, model.display, model.domain)
                    }
                }

                Item {
                    id: deleteArea
                    objectName: "deleteRule"
                    visible: cell.columnIndex === 2
                    anchors.centerIn: parent
                    width: Style.controlHeight
                    height: Style.controlHeight
                    activeFocusOnTab: visible

                    function remove() {
                        screen.sc.extraDnsServersConfiguration = rulesModel.changeStateRemoveRow(cell.rowIndex)
                    }

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Delete rule")
                    Accessible.focusable: true
                    Accessible.ignored: !visible
                    Accessible.onPressAction: deleteArea.remove()
                    Keys.onSpacePressed: deleteArea.remove()
                    Keys.onReturnPressed: deleteArea.remove()

                    Image {
                        anchors.centerIn: parent
                        width: Style.icon
                        height: Style.icon
                        sourceSize.width: Style.iconSource
                        sourceSize.height: Style.iconSource
                        source: App.state.isOn ? "qrc:/share/images/ic_delete_green.svg"
                                               : "qrc:/share/images/ic_delete_blue.svg"
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: deleteArea.remove()
                    }
                }
            }
        }
    }

    SectionBar {
        id: advancedBar
        anchors.top: panel.bottom
        width: parent.width
        title: qsTr("Advanced Options")
    }

    Row {
        id: advancedRow
        anchors.top: advancedBar.bottom
        anchors.topMargin: 2 * Style.gu
        x: 3 * Style.gu
        spacing: 2 * Style.gu

        Repeater {
            model: [
                { label: qsTr("Show developer options"), name: "devSwitch" },
                { label: qsTr("Activate strict mode"), name: "strictSwitch" }
            ]
            delegate: Rectangle {
                width: (screen.width - 6 * Style.gu) / 2 - Style.gu
                height: 6 * Style.gu
                radius: Style.radius
                color: Style.white
                border.width: Style.line
                border.color: Style.grey

                StdText {
                    x: 2 * Style.gu
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.label
                    font.bold: true
                    font.pixelSize: Style.text
                    color: Style.text_color
                }

                SwitchBtn {
                    id: advancedSwitch
                    readonly property bool strict: modelData.name === "strictSwitch"
                    objectName: modelData.name
                    anchors.right: parent.right
                    anchors.rightMargin: 2 * Style.gu
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.label
                    // Strict mode shows what the service holds; a change asks the service.
                    checked: strict ? screen.sc.isStrictMode : App.state.devMode
                    Accessible.description: strict ? qsTr("Changes that lower protection need an administrator") : ""
                    onClicked: {
                        if (modelData.name === "devSwitch") {
                            screen.devSwitchClicked(checked)
                            checked = Qt.binding(function () { return App.state.devMode })
                        } else {
                            screen.sc.isStrictMode = checked
                            checked = Qt.binding(function () { return screen.sc.isStrictMode })
                        }
                    }
                }
            }
        }
    }

    // How long the service keeps the query history of the Activity screen.
    Rectangle {
        anchors.top: advancedRow.bottom
        anchors.topMargin: 2 * Style.gu
        x: 3 * Style.gu
        width: (screen.width - 6 * Style.gu) / 2 - Style.gu
        height: 6 * Style.gu
        radius: Style.radius
        color: Style.white
        border.width: Style.line
        border.color: Style.grey

        StdText {
            id: historyLabel
            x: 2 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Keep the query history")
            font.bold: true
            font.pixelSize: Style.text
            color: Style.text_color
        }

        ComboBox {
            id: historyDays
            objectName: "historyDaysBox"
            readonly property var days: [0, 1, 7, 30, 90]
            anchors.right: parent.right
            anchors.rightMargin: 2 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            width: 16 * Style.gu
            height: 4 * Style.gu
            font.pixelSize: Style.text
            model: [qsTr("Off"), qsTr("1 day"), qsTr("7 days"), qsTr("30 days"), qsTr("90 days")]
            // What the service holds; a choice asks the service.
            currentIndex: Math.max(0, days.indexOf(screen.sc.historyDays))
            enabled: screen.sc.historyDays >= 0
            Accessible.name: historyLabel.text
            onActivated: {
                screen.sc.historyDays = days[index]
                currentIndex = Qt.binding(function () {
                    return Math.max(0, days.indexOf(screen.sc.historyDays))
                })
            }
        }
    }
}
