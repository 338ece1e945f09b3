import QtQuick 2.15
import QtQuick.Controls 2.15
import QtCharts 2.3
import Qt.labs.qmlmodels 1.0
import com.design.models 1.0
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The start screen: protection on/off, the share of blocked requests as a
// gauge, and the blocked requests per filter as a pie chart and a table. The
// texts and the state follow App.state; the table is App.filtersModel.
Rectangle {
    id: screen

    property var sc: null
    // The blocked share of the last statistic, 0–100.
    readonly property int percentage: App.state.blockedShare
    readonly property FiltersModel filtersModel: App.filtersModel
    readonly property alias pieSeries: pieSeries
    readonly property color statusColor: screen.state === "on" ? Style.green : Style.grey
    // A pause runs: the header says until when and offers Resume instead of the switch.
    readonly property bool paused: App.state.isPaused

    color: Style.white
    state: App.state.isOn ? "on" : "off"

    function onOffClicked() {
        if (!screen.sc)
            return
        // Something keeps the service from answering: check or start it again (the line
        // says what), and the switch waits in the queue until it answers.
        if (screen.sc.startProblem !== "")
            screen.sc.retryStart()
        if (screen.sc.isReadOnly)
            return
        if (screen.state === "on" && screen.sc.isOn !== false)
            screen.sc.isOn = false
        else if (screen.state === "off" && screen.sc.isOn !== true)
            screen.sc.isOn = true
    }

    // One slice per row key; a slice stays with its last value when its row goes.
    property var slices: ({})

    function onPercents(map) {
        for (var key in map) {
            var slice = screen.slices[key]
            if (slice) {
                slice.value = map[key]
            } else {
                slice = pieSeries.append(filtersModel.labelOf(key), map[key])
                var color = filtersModel.colorOf(key)
                if (color !== "")
                    slice.color = color
                screen.slices[key] = slice
            }
        }
    }

    onStateChanged: gauge.requestPaint()
    onPercentageChanged: gauge.requestPaint()

    Connections {
        target: filtersModel
        function onPercentsChanged(map) { screen.onPercents(map) }
    }

    // 1. Header
    Rectangle {
        id: header
        width: parent.width
        height: 72
        color: screen.statusColor

        StdText {
            id: title
            objectName: "startTitle"
            anchors.centerIn: parent
            text: App.state.title
            font.bold: true
            font.pixelSize: Style.title
            color: screen.state === "on" ? Style.white : Style.black
            Accessible.role: Accessible.Heading
        }

        OnOffBtn {
            id: onOffBtn
            objectName: "onOffBtn"
            enabled: !(screen.sc !== null && screen.sc.isReadOnly === true)
            // Read-only: shown, but plainly out of reach.
            opacity: enabled ? 1 : 0.4
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            isOn: screen.state === "on"
            visible: !screen.paused
            onClicked: screen.onOffClicked()
        }

        StdBtn {
            id: resumeBtn
            objectName: "resumeBtn"
            anchors.right: parent.right
            anchors.rightMargin: 2 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            width: Style.grid1 - 4 * Style.gu
            btnText: qsTr("Resume")
            visible: screen.paused
            onClicked: screen.sc.resume()
        }
    }

    // 2. Status area, under the line on what keeps the service from running (when there is one)
    StartProblemLine {
        id: startProblemLine
        objectName: "startProblemLine"
        anchors.top: header.bottom
        width: parent.width
        z: 1
        text: screen.sc !== null && screen.sc.startProblem !== undefined ? screen.sc.startProblem : ""
    }

    Rectangle {
        id: statusArea
        anchors.top: header.bottom
        width: parent.width
        height: 208
        color: screen.statusColor

        Image {
            x: 48
            y: 18
            width: 118
            height: 128
            source: "qrc:/share/images/illu_laptop.png"
            Accessible.ignored: true
        }

        Image {
            id: internet
            anchors.right: parent.right
            anchors.rightMargin: 48
            y: 24
            width: 117.5
            height: 122
            source: "qrc:/share/images/illu_internet.png"
            Accessible.ignored: true
        }

        Image {
            x: 48 + 118 + 64
            y: 56
            width: 28
            height: 44
            source: screen.state === "on" ? "qrc:/share/images/illu_encrypted_on.png"
                                          : "qrc:/share/images/illu_encrypted_off.png"
            Accessible.ignored: true
        }

        Image {
            x: internet.x - 64 - width
            y: 56
            width: 28
            height: 44
            source: screen.state === "on" ? "qrc:/share/images/illu_encrypted_on.png"
                                          : "qrc:/share/images/illu_encrypted_off.png"
            Accessible.ignored: true
        }

        Rectangle {
            anchors.right: gauge.left
            y: statusArea.height / 2 - 8
            width: 200
            height: 2
            opacity: 0.3
            color: screen.state === "on" ? Style.white : Style.grey_darker
        }

        Rectangle {
            anchors.left: gauge.right
            y: statusArea.height / 2 - 8
            width: 200
            height: 2
            opacity: 0.3
            color: screen.state === "on" ? Style.white : Style.grey_darker
        }

        Canvas {
            id: gauge
            objectName: "gauge"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0
            width: 220
            height: 220
            renderTarget: Canvas.Image

            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = screen.statusColor
                ctx.fillRect(0, 0, width, height)
                ctx.lineWidth = 8
                var start = -1.25 * Math.PI
                var end = 0.25 * Math.PI
                if (screen.state === "on") {
                    var split = start + 1.5 * Math.PI * screen.percentage / 100
                    ctx.strokeStyle = Style.white
                    ctx.beginPath()
                    ctx.arc(110, 85, 75, start, split, false)
                    ctx.stroke()
                    ctx.strokeStyle = Style.green_darker
                    ctx.beginPath()
                    ctx.arc(110, 85, 75, split, end, false)
                    ctx.stroke()
                } else {
                    ctx.strokeStyle = Style.grey_lighter
                    ctx.beginPath()
                    ctx.arc(110, 85, 75, start, end, false)
                    ctx.stroke()
                }
            }

            StdText {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 44
                anchors.rightMargin: 44
                y: 90
                horizontalAlignment: Text.AlignHCenter
                wrapMode: TextEdit.Wrap
                text: qsTr("Blocked requests")
                font.bold: true
                font.capitalization: Font.AllUppercase
                font.pixelSize: Style.smallText
                color: Style.white
                opacity: screen.state === "on" ? 1 : 0
            }
        }

        StdText {
            id: percentText
            objectName: "percentText"
            anchors.horizontalCenter: parent.horizontalCenter
            y: screen.state === "on" ? 32 : 52
            text: App.state.shareText
            font.bold: true
            font.pixelSize: Style.number
            color: screen.state === "on" ? Style.white : Style.text_color
        }

        // While the service answers through the network's own DNS for a login page.
        StdText {
            id: networkLoginNotice
            objectName: "networkLoginNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: explanation.top
            anchors.bottomMargin: 4
            visible: screen.sc !== null && screen.sc.networkLoginActive === true
            text: visible ? qsTr("Network login: filtering paused until %1 so the sign-in page can load")
                            .arg(Qt.formatTime(screen.sc.networkLoginUntil, "hh:mm")) : ""
            font.pixelSize: Style.text
            font.bold: true
            color: screen.state === "on" ? Style.white : Style.text_color
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // Why protection is not on as asked: the service could not switch the system DNS (it
        // retries), or an administrator did not approve a change that strict mode holds back.
        // Plain text in one line: the service's reason is shown as it is, cut at the edge.
        Text {
            id: problemNotice
            objectName: "problemNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: networkLoginNotice.visible ? networkLoginNotice.top : explanation.top
            anchors.bottomMargin: 4
            width: Math.min(implicitWidth, parent.width - 40)
            readonly property string switchError: screen.sc !== null && screen.sc.switchError ? screen.sc.switchError : ""
            readonly property bool approvalNeeded: screen.sc !== null && screen.sc.adminApprovalNeeded === true
            visible: switchError !== "" || approvalNeeded
            text: switchError !== "" ? qsTr("Protection could not be switched on: %1").arg(switchError)
                                     : approvalNeeded ? qsTr("An administrator's approval is needed for this change") : ""
            maximumLineCount: 1
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.family: Style.fontRegular.name
            font.pixelSize: Style.text
            font.bold: true
            color: screen.state === "on" ? Style.white : Style.text_color
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        StdText {
            id: explanation
            objectName: "explanationText"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            text: App.state.explanation
            font.pixelSize: Style.text
            color: screen.state === "on" ? Style.white : Style.text_color
        }
    }

    // 3. Bottom edge
    Image {
        id: bottomEdge
        anchors.top: statusArea.bottom
        width: parent.width
        height: 24
        fillMode: Image.Stretch
        source: screen.state === "on" ? "qrc:/share/images/start_bottom_green.svg"
                                      : "qrc:/share/images/start_bottom_grey.svg"
        Accessible.ignored: true
    }

    // 4. Section bar
    SectionBar {
        id: statsBar
        anchors.top: bottomEdge.bottom
        anchors.topMargin: 8
        width: parent.width
        title: qsTr("Today's stats")
    }

    // 5. Statistics panel
    Rectangle {
        id: panel
        anchors.top: statsBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        height: 290
        radius: 4
        color: Style.white
        border.width: 1
        border.color: Style.grey

        ChartView {
            id: chart
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: 1
            width: 192
            legend.visible: false
            antialiasing: true
            backgroundColor: "transparent"
            margins.left: 0
            margins.right: 0
            margins.top: 0
            margins.bottom: 0
            Accessible.role: Accessible.Chart
            Accessible.name: qsTr("Blocked requests")

            PieSeries {
                id: pieSeries
                PieSlice { label: "Init"; value: 0 }
            }
        }

        Item {
            id: tableArea
            anchors.left: chart.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom

            StdText {
                id: filtersHeading
                x: 16
                y: 12
                text: qsTr("Your Filters")
                font.bold: true
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.role: Accessible.ColumnHeader
            }

            StdText {
                x: 305 + 16
                y: 12
                text: qsTr("Blocked requests")
                font.bold: true
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.role: Accessible.ColumnHeader
            }

            Rectangle {
                id: headingLine
                anchors.top: filtersHeading.bottom
                anchors.topMargin: 5
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: 20
                height: 1
                color: Style.grey
            }

            TableView {
                id: table
                objectName: "statisticsTable"
                anchors.top: headingLine.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 1
                model: filtersModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                columnSpacing: 0
                rowSpacing: 0
                columnWidthProvider: function (column) { return column === 0 ? 305 : 275 }
                rowHeightProvider: function (row) { return screen.cellHeight(row) }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                Accessible.role: Accessible.Table
                Accessible.name: qsTr("Blocked requests")

                Connections {
                    target: filtersModel
                    function onRowCountChanged() { table.forceLayout() }
                    function onExtraDnsExistChange() { table.forceLayout() }
                }

                delegate: DelegateChooser {
                    DelegateChoice {
                        column: 0
                        delegate: Rectangle {
                            objectName: "filterCell"
                            readonly property int rowIndex: row
                            readonly property string cellText: model.display
                            implicitWidth: 305
                            implicitHeight: screen.cellHeight(row)
                            border.width: 1
                            border.color: screen.cellBorder(row)
                            color: Style.white
                            Accessible.role: Accessible.Cell
                            Accessible.name: cellText

                            Rectangle {
                                x: 16
                                y: screen.markerTop(row)
                                width: 8
                                height: 8
                                color: model.color !== "" ? model.color : "transparent"
                                visible: screen.markerShown(row)
                            }

                            Text {
                                x: 40
                                y: screen.textTop(row)
                                text: parent.cellText
                                font.family: Style.fontRegular.name
                                font.pixelSize: Style.text
                                color: Style.text_color
                                Accessible.ignored: true
                            }
                        }
                    }
                    DelegateChoice {
                        column: 1
                        delegate: Rectangle {
                            objectName: "countCell"
                            readonly property int rowIndex: row
                            implicitWidth: 275
                            implicitHeight: screen.cellHeight(row)
                            border.width: 1
                            border.color: screen.cellBorder(row)
                            color: Style.white
                            Accessible.role: Accessible.Cell
                            Accessible.name: model.display

                            Text {
                                x: 16
                                y: screen.textTop(row)
                                text: model.display
                                font.family: Style.fontRegular.name
                                font.pixelSize: Style.text
                                color: Style.text_color
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }
    }

    // Table cell rules by row r, row count c and the split-DNS flag x.
    function cellHeight(r) {
        var c = filtersModel.rowCount
        var x = filtersModel.isExtraDns
        if ((r === 2 || r === 3) && c > 4)
            return 45
        if (r === c - 2 || (x && (r === c - 3 || r === c - 1)))
            return 60
        return 40
    }

    function cellBorder(r) {
        var c = filtersModel.rowCount
        var x = filtersModel.isExtraDns
        return (r === 2 || r === c - 2 || (x && r === c - 3)) ? Style.black : Style.grey
    }

    function textTop(r) {
        return (r === 3 && filtersModel.rowCount > 4) ? 14 : 9
    }

    function markerTop(r) {
        return (r === 3 && filtersModel.rowCount > 4) ? 21 : 16
    }

    function markerShown(r) {
        var c = filtersModel.rowCount
        return !(r === c - 1 || (filtersModel.isExtraDns && r === c - 2))
    }

    states: [
        State { name: "off" },
        State { name: "on" }
    ]
}
