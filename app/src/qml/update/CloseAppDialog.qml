import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../style" 1.0

// Asks whether the application may close so that the saved update is installed.
Window {
    id: dialog
    objectName: "closeAppDialog"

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
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.dialogSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Updater will close the application in order to complete installation.\nContinue?")
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignBottom
            Layout.rightMargin: Style.dialogMargin
            Layout.bottomMargin: Style.dialogMargin
            Button {
                objectName: "closeAppCancel"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            Button {
                objectName: "closeAppOk"
                text: qsTr("Ok")
                onClicked: {
                    dialog.close()
                    dialog.accepted()
                }
            }
        }
    }
}
