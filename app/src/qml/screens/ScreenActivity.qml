import QtQuick 2.15
import QtQuick.Controls 2.15
import QtCharts 2.3
import com.design.models 1.0
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// What happened, when and why: the chart of allowed and blocked lookups, the
// top names and the query log, from the service's history. Activity (C++)
// decides; this screen binds to it.
Rectangle {
    id: screen

    readonly property Activity activity: App.activity
    readonly property alias logView: log
    readonly property alias clearDialog: clearDialog
    // The bucket the keyboard or the pointer is on, or -1.
    property int currentBucket: -1

    color: Style.white
    onVisibleChanged: if (visible) activity.refresh()

    MouseArea {
        anchors.fill: parent
        onClicked: screen.forceActiveFocus()
    }

    Item {
        id: header
        width: parent.width
        height: 9 * Style.gu

        StdText {
            anchors.left: parent.left
            anchors.leftMargin: 3 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Activity")
            font.bold: true
            font.pixelSize: Style.title
            color: Style.black
            Accessible.role: Accessible.Heading
        }

        TabBar {
            id: ranges
            objectName: "rangeSwitch"
            anchors.centerIn: parent
            width: 36 * Style.gu
            currentIndex: ["day", "week", "month"].indexOf(activity.range)
            Accessible.name: qsTr("Range")

            Repeater {
                model: [
                    { key: "day", title: qsTr("Day") },
                    { key: "week", title: qsTr("Week") },
                    { key: "month", title: qsTr("Month") }
                ]
                delegate: TabButton {
                    objectName: "range_" + modelData.key
                    text: modelData.title
                    font.pixelSize: Style.text
                    font.family: Style.fontRegular.name
                    onClicked: {
                        screen.currentBucket = -1
                        activity.range = modelData.key
                    }
                }
            }
        }

        StdBtn {
            id: clearBtn
            objectName: "clearHistoryBtn"
            anchors.right: parent.right
            anchors.rightMargin: 3 * Style.gu
            anchors.verticalCenter: parent.verticalCenter
            width: 22 * Style.gu
            height: 4 * Style.gu
            btnText: qsTr("Clear history")
            onClicked: clearDialog.open()
        }
    }

    // The chart with keyboard focus: Left and Right move through the buckets.
    Item {
        id: chart
        objectName: "activityChart"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 30 * Style.gu
        activeFocusOnTab: true
        Accessible.role: Accessible.Chart
        Accessible.name: qsTr("Allowed and blocked lookups")
        Accessible.description: activity.chartSummary

        Keys.onLeftPressed: screen.currentBucket = Math.max(0, screen.currentBucket - 1)
        Keys.onRightPressed: screen.currentBucket = Math.min(activity.labels.length - 1, screen.currentBucket + 1)
        onActiveFocusChanged: if (activeFocus && screen.currentBucket < 0) screen.currentBucket = activity.labels.length - 1

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: chart.activeFocus ? Style.focusLine : 0
            border.color: Style.accent
        }

      ChartView {
        anchors.fill: parent
        anchors.margins: Style.focusLine
        antialiasing: true
        legend.alignment: Qt.AlignBottom
        legend.font.pixelSize: Style.smallText
        margins.top: 0
        margins.bottom: 0

        StackedBarSeries {
            id: bars
            axisX: BarCategoryAxis {
                categories: activity.axisLabels
                labelsFont.pixelSize: Style.chartLabel
                gridVisible: false
            }
            axisY: ValueAxis {
                min: 0
                max: Math.max(4, activity.maxCount)
                labelFormat: "%d"
                labelsFont.pixelSize: Style.chartLabel
                tickCount: 5
            }
            BarSet {
                label: qsTr("Allowed")
                color: Style.green
                borderWidth: 0
                values: activity.allowedCounts
            }
            BarSet {
                label: qsTr("Blocked")
                color: Style.violet
                borderWidth: 0
                values: activity.blockedCounts
            }
            onHovered: screen.currentBucket = status ? index : screen.currentBucket
        }
      }
    }

    StdText {
        id: bucketLine
        objectName: "bucketText"
        anchors.top: chart.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 3 * Style.gu
        text: screen.currentBucket >= 0 ? activity.bucketText(screen.currentBucket) : activity.chartSummary
        font.pixelSize: Style.smallText
        color: Style.text_color
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: tops
        anchors.top: bucketLine.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: 34 * Style.gu

        Repeater {
            model: [
                { title: qsTr("Top blocked"), names: activity.topBlocked, name: "topBlockedList" },
                { title: qsTr("Top asked"), names: activity.topAsked, name: "topAskedList" }
            ]
            delegate: Column {
                width: tops.width
                height: tops.height / 2

                SectionBar {
                    width: parent.width
                    title: modelData.title
                }

                ListView {
                    objectName: modelData.name
                    width: parent.width
                    height: parent.height - 5 * Style.gu
                    clip: true
                    interactive: false
                    model: modelData.names
                    Accessible.role: Accessible.List
                    Accessible.name: modelData.title
                    delegate: Item {
                        width: ListView.view.width
                        height: 2.5 * Style.gu
                        Accessible.role: Accessible.ListItem
                        Accessible.name: qsTr("%1: %2").arg(model.name).arg(model.count)

                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: 3 * Style.gu
                            anchors.right: countText.left
                            anchors.rightMargin: Style.gu
                            elide: Text.ElideMiddle
                            text: model.name
                            font.family: Style.fontRegular.name
                            font.pixelSize: Style.smallText
                            color: Style.black
                        }
                        Text {
                            id: countText
                            anchors.right: parent.right
                            anchors.rightMargin: 2 * Style.gu
                            text: model.count
                            font.family: Style.fontSemiBold.name
                            font.pixelSize: Style.smallText
                            color: Style.text_color
                        }
                    }
                }
            }
        }
    }

    Item {
        id: logPane
        anchors.top: bucketLine.bottom
        anchors.bottom: parent.bottom
        anchors.left: tops.right
        anchors.right: parent.right

        SectionBar {
            id: logBar
            width: parent.width
            title: qsTr("Query log")
        }

        TextField {
            id: searchField
            objectName: "searchField"
            anchors.top: logBar.bottom
            anchors.topMargin: Style.gu
            anchors.left: parent.left
            anchors.leftMargin: 2 * Style.gu
            width: parent.width - 30 * Style.gu
            height: 4 * Style.gu
            font.pixelSize: Style.text
            placeholderText: qsTr("Search names")
            selectByMouse: true
            Accessible.name: qsTr("Search names")
            onTextEdited: activity.search = text
        }

        SwitchBtn {
            id: blockedOnly
            objectName: "blockedOnlySwitch"
            anchors.verticalCenter: searchField.verticalCenter
            anchors.right: blockedLabel.left
            anchors.rightMargin: Style.gu
            checked: activity.blockedOnly
            text: qsTr("Blocked only")
            onClicked: activity.blockedOnly = checked
        }

        StdText {
            id: blockedLabel
            anchors.verticalCenter: searchField.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 3 * Style.gu
            text: qsTr("Blocked only")
            font.pixelSize: Style.text
            color: Style.black
            Accessible.ignored: true
        }

        StdText {
            objectName: "logEmpty"
            anchors.centerIn: log
            visible: log.count === 0
            text: qsTr("Nothing has been looked up yet.")
            font.pixelSize: Style.text
            color: Style.text_color
        }

        ListView {
            id: log
            objectName: "queryLogList"
            anchors.top: searchField.bottom
            anchors.topMargin: Style.gu
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 2 * Style.gu
            anchors.rightMargin: 2 * Style.gu
            clip: true
            model: activity.queryLog
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Query log")
            onAtYEndChanged: if (atYEnd && count > 0) activity.loadMore()

            delegate: Rectangle {
                objectName: "logRow"
                readonly property string rowName: model.name
                readonly property bool rowBlocked: model.blocked
                width: log.width
                height: 5 * Style.gu
                color: model.blocked ? Style.grey_light : Style.white
                border.width: Style.line
                border.color: Style.grey
                Accessible.role: Accessible.ListItem
                Accessible.name: qsTr("%1 %2 %3: %4, %5").arg(model.time).arg(model.name).arg(model.type)
                                     .arg(model.result).arg(model.reason)

                Text {
                    id: timeText
                    x: Style.gu
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9 * Style.gu
                    text: model.time
                    font.family: Style.fontRegular.name
                    font.pixelSize: Style.smallText
                    color: Style.text_color
                    Accessible.ignored: true
                }
                Text {
                    id: rowName
                    anchors.left: timeText.right
                    anchors.right: rowButton.left
                    anchors.rightMargin: Style.gu
                    y: Style.quarterGu
                    elide: Text.ElideMiddle
                    text: model.name + "  " + model.type
                    font.family: Style.fontSemiBold.name
                    font.pixelSize: Style.smallText
                    color: Style.black
                    Accessible.ignored: true
                }
                Text {
                    anchors.left: rowName.left
                    anchors.right: rowName.right
                    anchors.top: rowName.bottom
                    elide: Text.ElideRight
                    text: model.result + " · " + model.reason
                    font.family: Style.fontRegular.name
                    font.pixelSize: Style.smallText
                    color: model.blocked ? Style.violet : Style.text_color
                    Accessible.ignored: true
                }
                StdBtn {
                    id: rowButton
                    objectName: model.blocked ? "logAllowBtn" : "logBlockBtn"
                    anchors.right: parent.right
                    anchors.rightMargin: Style.gu
                    anchors.verticalCenter: parent.verticalCenter
                    width: 13 * Style.gu
                    height: 3 * Style.gu
                    btnText: model.blocked ? qsTr("Allow") : qsTr("Block")
                    Accessible.name: model.blocked ? qsTr("Allow %1").arg(model.name) : qsTr("Block %1").arg(model.name)
                    onClicked: model.blocked ? activity.allow(model.name) : activity.block(model.name)
                }
            }
        }
    }

    Dialog {
        id: clearDialog
        objectName: "clearHistoryDialog"
        anchors.centerIn: parent
        modal: true
        title: qsTr("Clear history?")
        standardButtons: Dialog.Ok | Dialog.Cancel

        StdText {
            width: 40 * Style.gu
            wrapMode: Text.WordWrap
            text: qsTr("Every logged lookup and every count of the charts is deleted. This cannot be undone.")
            font.pixelSize: Style.text
            color: Style.black
        }

        onAccepted: activity.clearHistory()
    }
}
