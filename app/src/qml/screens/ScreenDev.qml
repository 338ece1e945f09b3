import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The developer screen: the service's DNSCrypt stamp, and the application's
// log, newest line first, limited to keepLines and pausable.
Rectangle {
    id: screen

    property int keepLines: 20
    property var sc: null
    readonly property alias logView: logView

    color: Style.white

    function pauseClicked() {
        if (pauseBtn.btnText === qsTr("Pause")) {
            pauseBtn.btnText = qsTr("Resume")
            logView.sigPause(true)
            screen.sc.unsubscribeEvents()
        } else {
            pauseBtn.btnText = qsTr("Pause")
            logView.sigPause(false)
            screen.sc.subscribeEvents()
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
            text: qsTr("Developer Options")
            font.bold: true
            font.pixelSize: Style.title
            color: Style.black
            Accessible.role: Accessible.Heading
        }
    }

    StdInputItem {
        id: stampInput
        objectName: "stampInput"
        anchors.top: header.bottom
        anchors.topMargin: Style.devGap
        anchors.left: parent.left
        anchors.leftMargin: Style.devIndent
        anchors.right: copyBtn.left
        anchors.rightMargin: 2 * Style.gu
        textInputLabel: "<a href=\"" + BuildConfig.stampCalculatorUrl + "\">" + qsTr("Calculate the DNS Stamp here:") + "</a>"
        textInputValidator: RegularExpressionValidator { regularExpression: /^sdns:\/\/.*/ }
        textInputText: screen.sc ? screen.sc.dnsCryptStamp : ""
        onEditingFinished: screen.sc.setDnsCryptStamp(stampInput.textInputText)
    }

    StdBtn {
        id: copyBtn
        objectName: "copyStampBtn"
        anchors.right: parent.right
        anchors.rightMargin: 3 * Style.gu
        anchors.bottom: stampInput.bottom
        btnText: qsTr("Copy")
        onClicked: {
            stampInput.selectAll()
            stampInput.copy()
        }
    }

    Row {
        id: controls
        anchors.top: stampInput.bottom
        anchors.topMargin: Style.devGap
        anchors.left: parent.left
        anchors.leftMargin: Style.devIndent
        spacing: Style.devControlSpacing

        StdText {
            id: keepLabel
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Keep N lines")
            font.bold: true
            font.pixelSize: Style.text
            color: Style.text_color
        }

        SpinBox {
            id: keepSpin
            objectName: "keepLinesSpin"
            anchors.verticalCenter: parent.verticalCenter
            value: screen.keepLines
            Accessible.name: keepLabel.text
            onValueModified: {
                screen.keepLines = keepSpin.value
                logView.removeUnnecessaryLines()
            }
        }

        Item {
            width: Style.line
            height: Style.line
        }

        StdBtn {
            id: pauseBtn
            objectName: "pauseBtn"
            anchors.verticalCenter: parent.verticalCenter
            btnText: qsTr("Pause")
            onClicked: screen.pauseClicked()
        }
    }

    Item {
        id: logArea
        anchors.top: controls.bottom
        anchors.topMargin: 3 * Style.gu
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 3 * Style.gu
        anchors.rightMargin: 3 * Style.gu
        height: 40 * Style.gu

        StdText {
            id: logLabel
            text: qsTr("Logfile")
            font.bold: true
            font.pixelSize: Style.text
            color: Style.text_color
        }

        Rectangle {
            anchors.top: logLabel.bottom
            anchors.topMargin: Style.gu
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            radius: Style.radius
            color: Style.white
            border.width: logView.activeFocus ? Style.focusLine : Style.line
            border.color: logView.activeFocus ? uiColor : Style.grey

            ScrollView {
                id: logScroll
                anchors.fill: parent
                anchors.margins: Style.focusLine
                clip: true

                TextArea {
                    id: logView
                    objectName: "logView"

                    // The shown lines, oldest first.
                    property var logLines: []
                    readonly property string typeItem: "TextArea"

                    signal sigPause(bool pause)

                    // Called by the log back end for every line while the view is not paused.
                    function addLogEntry(text: string) {
                        logView.logLines.push(text)
                        if (logView.logLines.length > screen.keepLines)
                            logView.logLines.shift()
                        logView.updateTextByLines()
                    }

                    // Drops the oldest lines down to keepLines; 0 keeps every line.
                    function removeUnnecessaryLines() {
                        if (screen.keepLines <= 0)
                            return
                        while (logView.logLines.length > screen.keepLines)
                            logView.logLines.shift()
                        logView.updateTextByLines()
                    }

                    // Shows the lines newest first, one paragraph each.
                    function updateTextByLines() {
                        logView.clear()
                        for (var i = logView.logLines.length - 1; i >= 0; --i)
                            logView.append(logView.logLines[i])
                    }

                    readOnly: true
                    textFormat: TextEdit.RichText
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    placeholderText: qsTr("Enter description")
                    font.family: Style.fontRegular.name
                    font.pixelSize: Style.smallText
                    color: Style.text_color
                    background: Item {}
                    Accessible.name: logLabel.text

                    MouseAreaText {
                        textInputField_: logView
                        readOnly: true
                    }
                }
            }
        }
    }

    StdText {
        objectName: "versionText"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 3 * Style.gu
        text: qsTr(Qt.application.version)
        font.pixelSize: Style.text
        color: Style.text_color
    }
}
