import QtQuick 2.15
import QtQuick.Controls 2.15
import com.design.workflow 1.0
import "../style" 1.0
import "../fonts"
import "../buttons" 1.0
import "../components"

// The developer screen: the service's DNSCrypt stamp, and the application's
// log (App.logLines), newest line first, limited to keepLines and pausable.
Rectangle {
    id: screen

    readonly property int keepLines: App.logLines.keepLines
    readonly property ServiceCommunicator sc: App.communicator
    readonly property alias logView: logView

    color: Style.white

    function pauseClicked() {
        if (pauseBtn.btnText === qsTr("Pause")) {
            pauseBtn.btnText = qsTr("Resume")
            App.logPauser.pause(true)
            screen.sc.unsubscribeEvents()
        } else {
            pauseBtn.btnText = qsTr("Pause")
            App.logPauser.pause(false)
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
        textInputText: screen.sc.dnsCryptStamp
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
            onValueModified: App.logLines.keepLines = keepSpin.value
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
            border.color: logView.activeFocus ? Style.accent : Style.grey

            ScrollView {
                id: logScroll
                anchors.fill: parent
                anchors.margins: Style.focusLine
                clip: true

                TextArea {
                    id: logView
                    objectName: "logView"

                    readonly property string typeItem: "TextArea"

                    text: App.logLines.text
                    // The view stays at the end of the text, as each new entry leaves it.
                    onTextChanged: logView.cursorPosition = logView.length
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
