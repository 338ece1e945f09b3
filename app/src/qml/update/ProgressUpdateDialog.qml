import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Shows the download of a new version; closes itself when the download is complete.
Window {
    id: dialog
    objectName: "progressUpdateDialog"

    signal canceled()

    visible: false
    flags: Qt.WindowCloseButtonHint | Qt.CustomizeWindowHint | Qt.Dialog | Qt.WindowTitleHint
    title: qsTr("Velnor")

    readonly property int fixedWidth: bar.implicitWidth + 100
    readonly property int fixedHeight: content.implicitHeight + 70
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
        spacing: 20

        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            text: qsTr("Downloading new version :")
        }

        ProgressBar {
            id: bar
            objectName: "progressUpdateBar"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 300
            from: 0
            to: 1
            value: 0
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
            Layout.rightMargin: 10
            Layout.bottomMargin: 10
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
