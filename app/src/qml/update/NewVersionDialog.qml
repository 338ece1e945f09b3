import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../style" 1.0

// Asks whether to download and install the version that "updates" announced.
Window {
    id: dialog
    objectName: "newVersionDialog"

    signal accepted()

    visible: false
    flags: Qt.WindowCloseButtonHint | Qt.CustomizeWindowHint | Qt.Dialog | Qt.WindowTitleHint
    title: qsTr("Velnor")

    readonly property int fixedWidth: content.implicitWidth + Style.dialogFrameWidth
    readonly property int fixedHeight: content.implicitHeight + Style.dialogFrameHeight
    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: Style.dialogSpacing

        Label {
            objectName: "newVersionText"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.dialogSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("A new version of Velnor is available.\nDo you want to download and install the update?")
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
            Layout.rightMargin: Style.dialogMargin
            Layout.bottomMargin: Style.dialogMargin
            Button {
                objectName: "newVersionCancel"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            Button {
                objectName: "newVersionOk"
                text: qsTr("Ok")
                onClicked: {
                    dialog.accepted()
                    dialog.close()
                }
            }
        }
    }
}
