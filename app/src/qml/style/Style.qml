pragma Singleton
import QtQuick 2.15
import com.design.workflow 1.0

// Every size, font size and colour of the screens (the other QML documents
// write none of their own: a size is an entry here or a multiple of the grid
// unit gu), and the two Poppins faces, loaded once from the resources.
QtObject {
    readonly property int width: 900
    readonly property int height: 700
    readonly property int gu: 8
    readonly property int smallText: 12
    readonly property int text: 13
    readonly property int h1: 15
    readonly property int section: 14
    readonly property int title: 18
    readonly property int number: 32
    readonly property int grid1: 187
    readonly property int grid2: grid1 * 2 + 16
    readonly property int grid3: grid1 * 3 + 32
    readonly property int grid4: grid1 * 4 + 48

    // Lines and corners.
    readonly property int line: 1               // borders and rules
    readonly property int focusLine: 2          // the border of a focused input or view
    readonly property int radius: 4             // panels, inputs, buttons
    readonly property int halfGu: gu / 2        // 4: nudges off the grid
    readonly property int quarterGu: gu / 4
    // Parts that recur on every screen.
    readonly property int menuWidth: 7 * gu     // the main menu's column
    readonly property int barHeight: 9 * gu     // a screen's header bar, a menu button
    readonly property int sectionHeight: 7 * gu // a section bar, a closed help item
    readonly property int controlHeight: 5 * gu // buttons, input boxes, list and table rows
    readonly property int icon: 3 * gu
    readonly property int iconSource: 6 * gu    // icons are drawn at twice their size
    readonly property int smallIcon: 2 * gu
    readonly property int fieldHeight: 8 * gu   // a titled input: the title over its box
    readonly property int fieldWidth: 25 * gu
    readonly property int fieldPadding: 12      // text inside an input box
    readonly property int onOffWidth: 21 * gu
    readonly property int switchWidth: 6 * gu
    readonly property int switchHeight: 3 * gu
    readonly property int switchRadius: 13
    readonly property int switchKnob: 18
    readonly property int switchKnobInset: 3
    readonly property int chartLabel: 9         // the axis labels of a chart
    readonly property int shadowRadius: 5 * gu  // the region window's shadow
    // The start screen: its picture of the way from the computer to the internet, the
    // gauge of the blocked share, and the table of today's statistics.
    readonly property int laptopTop: 18
    readonly property int laptopWidth: 118
    readonly property int laptopHeight: 16 * gu
    readonly property real internetWidth: 117.5
    readonly property int internetHeight: 122
    readonly property int lockWidth: 28
    readonly property int lockHeight: 44
    readonly property int connectionLine: 2
    readonly property int gaugeSize: 220
    readonly property int gaugeCentreY: 85
    readonly property int gaugeRadius: 75
    readonly property int gaugeTextInset: 44
    readonly property int gaugeTextTop: 90
    readonly property int percentTopOn: 4 * gu
    readonly property int percentTopOff: 52
    readonly property int explanationBottom: 20
    readonly property int statsHeight: 290
    readonly property int statsHeadingGap: 5
    readonly property int scrollBarSpace: 20
    readonly property int statsNameColumn: 305
    readonly property int statsCountColumn: 275
    readonly property int statsRowMiddle: 45    // the family row and the first continent's, under continents
    readonly property int statsRowTall: 60
    readonly property int statsTextTop: 9
    readonly property int statsTextTopMiddle: 14
    readonly property int statsMarkerTopMiddle: 21
    // The filter screen.
    readonly property int filterCardWidth: 390
    readonly property int filterCardHeight: 20 * gu
    readonly property int regionTilesHeight: 300
    // The settings screen's split-DNS rules.
    readonly property real ruleInputWidth: 288.5
    readonly property int rulesHeight: 210
    readonly property int rulesHeadingTop: 5
    // The developer screen.
    readonly property int devGap: 20
    readonly property int devIndent: 25
    readonly property int devControlSpacing: 100
    // The update dialogs.
    readonly property int dialogSpacing: 20
    readonly property int dialogMargin: 10
    readonly property int progressWidth: 300
    readonly property int dialogFrameWidth: 100    // beside the content
    readonly property int dialogFrameHeight: 50    // over and under the content
    readonly property int progressFrameHeight: 70

    readonly property color black_true: "#000000"
    readonly property color black: "#222222"
    readonly property color white: "#ffffff"
    readonly property color grey_lighter: "#D3D3D3"
    readonly property color grey_light: "#F4F4F4"
    readonly property color grey: "#E7E7E7"
    readonly property color grey_dark: "#DADADA"
    readonly property color grey_darker: "#AAAAAA"
    readonly property color green: "#4ECAC2"
    readonly property color green_dark: "#46B6AF"
    readonly property color green_darker: "#15978F"
    readonly property color blue_light: "#6BA8E3"
    readonly property color blue: "#007CBA"
    readonly property color blue_dark: "#0073AD"
    readonly property color violet: "#4B4BD6"
    readonly property color section_color: "#666666"
    readonly property color text_color: "#555555"
    readonly property color background_color: "#F6F6F6"
    readonly property color green_hover: "#5FD7CF"
    readonly property color green_dark_hover: "#34A9A2"
    readonly property color blue_hover: "#6BA8E3"
    readonly property color black_hover: "#555555"
    readonly property color green_tint: Qt.rgba(green.r, green.g, green.b, 0.16)
    readonly property color shadow: Qt.rgba(0, 0, 0, 0.12)
    // The accent of buttons, switches, check boxes and focused inputs: green
    // while protection is on, blue otherwise.
    readonly property color accent: App.state.accentColor

    readonly property FontLoader fontRegular: FontLoader { source: "../fonts/Poppins-Regular.ttf" }
    readonly property FontLoader fontSemiBold: FontLoader { source: "../fonts/Poppins-SemiBold.ttf" }
}
