pragma Singleton
import QtQuick 2.15
import com.design.workflow 1.0

// Sizes, font sizes and colours shared by every screen, and the two Poppins
// faces, loaded once from the resources.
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
    // The accent of buttons, switches, check boxes and focused inputs: green
    // while protection is on, blue otherwise.
    readonly property color accent: App.state.accentColor

    readonly property FontLoader fontRegular: FontLoader { source: "../fonts/Poppins-Regular.ttf" }
    readonly property FontLoader fontSemiBold: FontLoader { source: "../fonts/Poppins-SemiBold.ttf" }
}
