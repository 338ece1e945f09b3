import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../style" 1.0

// Shows the download of a new version; closes itself when the download is complete.
Window {
    id: dialog
    objectName: "progressUpdateDialog"

    signal canceled()

    visible: false
    flags: Qt.WindowCloseButtonHint | Qt.CustomizeWindowHint | Qt.Dialog | Qt.WindowTitleHint
    title: qsTr("Velnor")

    readonly property int fixedWidth: bar.implicitWidth + Style.dialogFrameWidth
    readonly property int fixedHeight: content.implicitHeight + Style.progressFrameHeight
    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight

    Connections {
        target: typeof updates !== "undefined" ? updates : null
        function onDownloadProgress(bytesReceived, bytesTotal) {
            bar.to = bytesTotal
            bar.value = bytesReceived
            if (bar.value === bar.to)
                dialog.close()
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: Style.dialogSpacing

        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.dialogSpacing
            text: qsTr("Downloading new version :")
        }

        ProgressBar {
            id: bar
            objectName: "progressUpdateBar"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: Style.progressWidth
            from: 0
            to: 1
            value: 0
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
            Layout.rightMargin: Style.dialogMargin
            Layout.bottomMargin: Style.dialogMargin
            Button {
                objectName: "progressUpdateCancel"
                text: qsTr("Cancel")
                onClicked: {
                    console.log("cancel updates")
                    dialog.canceled()
                    dialog.close()
                }
            }
        }
    }
}
