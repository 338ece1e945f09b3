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

    readonly property ServiceCommunicator sc: App.communicator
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
        height: Style.barHeight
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
            enabled: !screen.sc.isReadOnly
            // Read-only: shown, but plainly out of reach.
            opacity: enabled ? 1 : 0.4
            anchors.right: parent.right
            anchors.rightMargin: 2 * Style.gu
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
        text: screen.sc.startProblem
    }

    Rectangle {
        id: statusArea
        anchors.top: header.bottom
        width: parent.width
        height: 26 * Style.gu
        color: screen.statusColor

        Image {
            x: 6 * Style.gu
            y: Style.laptopTop
            width: Style.laptopWidth
            height: Style.laptopHeight
            source: "qrc:/share/images/illu_laptop.png"
            Accessible.ignored: true
        }

        Image {
            id: internet
            anchors.right: parent.right
            anchors.rightMargin: 6 * Style.gu
            y: 3 * Style.gu
            width: Style.internetWidth
            height: Style.internetHeight
            source: "qrc:/share/images/illu_internet.png"
            Accessible.ignored: true
        }

        Image {
            x: 6 * Style.gu + Style.laptopWidth + 8 * Style.gu
            y: 7 * Style.gu
            width: Style.lockWidth
            height: Style.lockHeight
            source: screen.state === "on" ? "qrc:/share/images/illu_encrypted_on.png"
                                          : "qrc:/share/images/illu_encrypted_off.png"
            Accessible.ignored: true
        }

        Image {
            x: internet.x - 8 * Style.gu - width
            y: 7 * Style.gu
            width: Style.lockWidth
            height: Style.lockHeight
            source: screen.state === "on" ? "qrc:/share/images/illu_encrypted_on.png"
                                          : "qrc:/share/images/illu_encrypted_off.png"
            Accessible.ignored: true
        }

        Rectangle {
            anchors.right: gauge.left
            y: statusArea.height / 2 - Style.gu
            width: 25 * Style.gu
            height: Style.connectionLine
            opacity: 0.3
            color: screen.state === "on" ? Style.white : Style.grey_darker
        }

        Rectangle {
            anchors.left: gauge.right
            y: statusArea.height / 2 - Style.gu
            width: 25 * Style.gu
            height: Style.connectionLine
            opacity: 0.3
            color: screen.state === "on" ? Style.white : Style.grey_darker
        }

        Canvas {
            id: gauge
            objectName: "gauge"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0
            width: Style.gaugeSize
            height: Style.gaugeSize
            renderTarget: Canvas.Image

            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.fillStyle = screen.statusColor
                ctx.fillRect(0, 0, width, height)
                ctx.lineWidth = Style.gu
                var start = -1.25 * Math.PI
                var end = 0.25 * Math.PI
                if (screen.state === "on") {
                    var split = start + 1.5 * Math.PI * screen.percentage / 100
                    ctx.strokeStyle = Style.white
                    ctx.beginPath()
                    ctx.arc(width / 2, Style.gaugeCentreY, Style.gaugeRadius, start, split, false)
                    ctx.stroke()
                    ctx.strokeStyle = Style.green_darker
                    ctx.beginPath()
                    ctx.arc(width / 2, Style.gaugeCentreY, Style.gaugeRadius, split, end, false)
                    ctx.stroke()
                } else {
                    ctx.strokeStyle = Style.grey_lighter
                    ctx.beginPath()
                    ctx.arc(width / 2, Style.gaugeCentreY, Style.gaugeRadius, start, end, false)
                    ctx.stroke()
                }
            }

            StdText {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Style.gaugeTextInset
                anchors.rightMargin: Style.gaugeTextInset
                y: Style.gaugeTextTop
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
            y: screen.state === "on" ? Style.percentTopOn : Style.percentTopOff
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
            anchors.bottomMargin: Style.halfGu
            visible: screen.sc.networkLoginActive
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
            anchors.bottomMargin: Style.halfGu
            width: Math.min(implicitWidth, parent.width - 5 * Style.gu)
            readonly property string switchError: screen.sc.switchError
            readonly property bool approvalNeeded: screen.sc.adminApprovalNeeded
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
            anchors.bottomMargin: Style.explanationBottom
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
        height: 3 * Style.gu
        fillMode: Image.Stretch
        source: screen.state === "on" ? "qrc:/share/images/start_bottom_green.svg"
                                      : "qrc:/share/images/start_bottom_grey.svg"
        Accessible.ignored: true
    }

    // 4. Section bar
    SectionBar {
        id: statsBar
        anchors.top: bottomEdge.bottom
        anchors.topMargin: Style.gu
        width: parent.width
        title: qsTr("Today's stats")
    }

    // 5. Statistics panel
    Rectangle {
        id: panel
        anchors.top: statsBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: Style.statsHeight
        radius: Style.radius
        color: Style.white
        border.width: Style.line
        border.color: Style.grey

        ChartView {
            id: chart
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: Style.line
            width: 24 * Style.gu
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
                x: 2 * Style.gu
                y: 1.5 * Style.gu
                text: qsTr("Your Filters")
                font.bold: true
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.role: Accessible.ColumnHeader
            }

            StdText {
                x: Style.statsNameColumn + 2 * Style.gu
                y: 1.5 * Style.gu
                text: qsTr("Blocked requests")
                font.bold: true
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.role: Accessible.ColumnHeader
            }

            Rectangle {
                id: headingLine
                anchors.top: filtersHeading.bottom
                anchors.topMargin: Style.statsHeadingGap
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: Style.scrollBarSpace
                height: Style.line
                color: Style.grey
            }

            TableView {
                id: table
                objectName: "statisticsTable"
                anchors.top: headingLine.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Style.line
                model: filtersModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                columnSpacing: 0
                rowSpacing: 0
                columnWidthProvider: function (column) { return column === 0 ? Style.statsNameColumn : Style.statsCountColumn }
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
                            implicitWidth: Style.statsNameColumn
                            implicitHeight: screen.cellHeight(row)
                            border.width: Style.line
                            border.color: screen.cellBorder(row)
                            color: Style.white
                            Accessible.role: Accessible.Cell
                            Accessible.name: cellText

                            Rectangle {
                                x: 2 * Style.gu
                                y: screen.markerTop(row)
                                width: Style.gu
                                height: Style.gu
                                color: model.color !== "" ? model.color : "transparent"
                                visible: screen.markerShown(row)
                            }

                            Text {
                                x: 5 * Style.gu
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
                            implicitWidth: Style.statsCountColumn
                            implicitHeight: screen.cellHeight(row)
                            border.width: Style.line
                            border.color: screen.cellBorder(row)
                            color: Style.white
                            Accessible.role: Accessible.Cell
                            Accessible.name: model.display

                            Text {
                                x: 2 * Style.gu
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
            return Style.statsRowMiddle
        if (r === c - 2 || (x && (r === c - 3 || r === c - 1)))
            return Style.statsRowTall
        return Style.controlHeight
    }

    function cellBorder(r) {
        var c = filtersModel.rowCount
        var x = filtersModel.isExtraDns
        return (r === 2 || r === c - 2 || (x && r === c - 3)) ? Style.black : Style.grey
    }

    function textTop(r) {
        return (r === 3 && filtersModel.rowCount > 4) ? Style.statsTextTopMiddle : Style.statsTextTop
    }

    function markerTop(r) {
        return (r === 3 && filtersModel.rowCount > 4) ? Style.statsMarkerTopMiddle : 2 * Style.gu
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
