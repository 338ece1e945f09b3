import QtQuick 2.15
import QtQuick.Controls 2.15
import "../style" 1.0
import "../fonts"
import "../components"

// The help screen: five foldable questions, the line on browsers going around the filter, and the
// feedback line.
Rectangle {
    id: screen

    // The scroll content's height: the screen's height plus the answers shown.
    property real contentHeight: screen.height

    signal faqDescriptionShow(bool show, int height)

    color: Style.white

    onFaqDescriptionShow: screen.contentHeight += show ? height : -height

    ScrollView {
        id: scroll
        objectName: "helpScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: screen.contentHeight
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Item {
            width: scroll.availableWidth
            height: screen.contentHeight

            Item {
                id: header
                width: parent.width
                height: Style.barHeight

                StdText {
                    anchors.centerIn: parent
                    text: qsTr("Help")
                    font.bold: true
                    font.pointSize: Style.title
                    color: Style.black
                    Accessible.role: Accessible.Heading
                }
            }

            SectionBar {
                id: faqBar
                anchors.top: header.bottom
                width: parent.width
                title: qsTr("Frequently asked questions")
            }

            Column {
                id: faqColumn
                objectName: "faqColumn"
                anchors.top: faqBar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 3 * Style.gu
                anchors.rightMargin: 3 * Style.gu
                spacing: Style.gu

                Repeater {
                    model: [
                        {
                            title: qsTr("Warum sollte ich Werbung blockieren lassen?"),
                            description: qsTr("Die Werbeindustrie wertet aus, welche Seiten du besuchst und wonach du suchst, und zeigt dir dazu passende Anzeigen. Werbung beeinflusst uns auch dann, wenn wir sie gar nicht bewusst anschauen – Kinder und Jugendliche ganz besonders. Hinter vielen Anzeigen stehen zudem Trackingnetzwerke, die aufzeichnen, wie du auf die Werbung reagierst: So gibst du ungewollt persönliche Daten preis.\nMehr über die verschiedenen Arten von Onlinewerbung liest du in unserem Blogartikel.")
                        },
                        {
                            title: qsTr("Was machen Trackingnetzwerke?"),
                            description: qsTr("Trackingnetzwerke untersuchen dein Verhalten im Netz, zum Beispiel welche Seiten du besuchst. Auch die Geräte in deinem WLAN zu Hause, etwa Fernseher oder Smart-Home-Geräte, können verfolgt werden und verraten dabei deine persönlichen Gewohnheiten.\nMehr zum Thema Tracking erfährst du in unserem Blogartikel.")
                        },
                        {
                            title: qsTr("Was ist Malware"),
                            description: qsTr("Das Wort Malware setzt sich aus „malicious“ (bösartig) und „Software“ zusammen. Gemeint sind schädliche Programme jeder Art: Sie verlangsamen dein System, durchsuchen oder löschen persönliche Daten oder beeinträchtigen sogar die Hardware. Dazu gehören auch Adware-Pop-ups, die zusammen mit Trackingwerkzeugen deinen Standort oder deinen Browserverlauf auswerten oder sogar deine Antivirensoftware abschalten können.\nMehr über Malware erfährst du in unserem Blogartikel.")
                        },
                        {
                            title: qsTr("Warum melden sich viele Menschen von Solzialen Netzwerken ab?"),
                            description: qsTr("Viele Menschen möchten soziale Netzwerke wie facebook und instagram blockieren: um das Sammeln ihrer persönlichen Daten zu beenden und weil sie dort den größten Teil ihrer Zeit im Netz verbringen. Diese Seiten ganz oder zu bestimmten Zeiten zu sperren, ist ein erster konsequenter Schritt.")
                        },
                        {
                            title: qsTr("Welchen Vorteil bietet die DNS-basierte Lösung?"),
                            description: qsTr("Anders als Browsereinstellungen oder zusätzliche Programme wird die DNS-basierte Lösung am Router eingerichtet. Der Schutz gilt damit automatisch für jedes Gerät in deinem WLAN: Es gibt nichts zu prüfen, nichts zu aktualisieren und für neue Geräte nichts neu einzurichten.\nWas DNS-Server von Browser-Plug-ins unterscheidet, liest du in unserem Blogartikel.")
                        }
                    ]
                    delegate: FaqItem {
                        objectName: "faqItem" + index
                        width: faqColumn.width
                        height: implicitHeight
                        faqTitle: modelData.title
                        faqDescription: modelData.description
                        onDescriptionShow: screen.faqDescriptionShow(show, height)
                    }
                }
            }

            StdText {
                id: canaryText
                objectName: "canaryText"
                anchors.top: faqColumn.bottom
                anchors.topMargin: 2 * Style.gu
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 3 * Style.gu
                anchors.rightMargin: 3 * Style.gu
                wrapMode: TextEdit.WordWrap
                text: qsTr("While protection is on, Firefox keeps its own DNS over HTTPS off and iCloud Private Relay stays off on this network, so their lookups are filtered too.")
                font.pixelSize: Style.text
                color: Style.text_color
            }

            SectionBar {
                id: feedbackBar
                anchors.top: canaryText.bottom
                anchors.topMargin: 3 * Style.gu
                width: parent.width
                title: qsTr("Your Feedback")
            }

            StdText {
                objectName: "feedbackText"
                anchors.top: feedbackBar.bottom
                anchors.topMargin: Style.gu
                x: 3 * Style.gu
                textFormat: TextEdit.RichText
                text: qsTr("Send us your feedback or questions") + " <a href=\"mailto:" + BuildConfig.supportAddress + "\">"
                      + BuildConfig.supportAddress + "</a>"
                font.pixelSize: Style.text
                color: Style.text_color
                Accessible.role: Accessible.Link
            }
        }
    }
}
