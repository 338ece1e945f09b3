import QtQuick 2.15
import QtTest 1.15

ScreenTestCase {
    name: "MainWindow"

    function menuButton(name) { return item("menu" + name + "Btn") }

    function test_fixedSize() {
        compare(window.width, 900)
        compare(window.height, 700)
        compare(window.minimumWidth, 900)
        compare(window.maximumWidth, 900)
        compare(window.minimumHeight, 700)
        compare(window.maximumHeight, 700)
        compare(item("screens").width, 900 - 56)
    }

    function test_switchingAndButtonStates() {
        var screens = item("screens")
        compare(screens.state, "start")
        verify(item("screenStart").visible)
        compare(menuButton("Start").state, "active_off")
        compare(menuButton("Start").btnIc, "qrc:/share/images/ic_save_off_dark.svg")

        mouseClick(menuButton("Filter"))
        compare(screens.state, "filter")
        verify(item("screenFilter").visible)
        verify(!item("screenStart").visible)
        compare(menuButton("Filter").state, "active_off")
        compare(menuButton("Filter").btnIc, "qrc:/share/images/ic_filter_dark.svg")
        compare(menuButton("Start").btnIc, "qrc:/share/images/ic_save_off_light.svg")
        compare(item("mainMenu").curBtn, menuButton("Filter"))

        // The current screen's button changes nothing.
        mouseClick(menuButton("Filter"))
        compare(screens.state, "filter")
        compare(menuButton("Filter").state, "active_off")

        // Protection on: the current button turns green, every icon light.
        sc.reportIsOn(true)
        compare(item("mainMenu").state, "on")
        compare(menuButton("Filter").state, "active_on")
        compare(menuButton("Filter").btnIc, "qrc:/share/images/ic_filter_light.svg")
        compare(menuButton("Start").btnIc, "qrc:/share/images/ic_save_on_light.svg")

        var targets = [["Settings", "settings", "screenSettings"], ["Help", "help", "screenHelp"],
                       ["Start", "start", "screenStart"]]
        for (var i = 0; i < targets.length; ++i) {
            mouseClick(menuButton(targets[i][0]))
            compare(screens.state, targets[i][1])
            verify(item(targets[i][2]).visible)
            compare(menuButton(targets[i][0]).state, "active_on")
            var shown = 0
            for (var j = 0; j < screens.children.length; ++j)
                shown += screens.children[j].visible ? 1 : 0
            compare(shown, 1)
        }
        // No longer active (a synthetic click leaves the pointer's hover behind).
        compare(menuButton("Filter").activeState, "")

        sc.reportIsOn(false)
        compare(menuButton("Start").state, "active_off")
    }

    function test_developerButtonFollowsDevMode() {
        verify(!menuButton("Dev").visible)
        window.devMode = true
        verify(menuButton("Dev").visible)
        mouseClick(menuButton("Dev"))
        compare(item("screens").state, "dev")
        verify(item("screenDev").visible)
        // Hidden while current: the screen stays until another button is clicked.
        window.devMode = false
        compare(item("screens").state, "dev")
        mouseClick(menuButton("Help"))
        compare(item("screens").state, "help")
    }

    function test_disconnectedScreensAreDisabledButTheMenuWorks() {
        verify(item("screens").enabled)
        sc.reportDisconnected("Connection refused")
        verify(!item("screens").enabled)
        mouseClick(menuButton("Settings"))
        compare(item("screens").state, "settings")
        sc.reportConnected()
        verify(item("screens").enabled)
    }

    function test_regionWiring() {
        var asia = regionsModel.index(2, 0)
        compare(regionsModel.data(asia, 257), "Asia")
        sc.reportRegionsConfiguration('[{"abbreviation":"","checked":true,"name":"Asia","type":"continent"}]')
        compare(regionsModel.data(asia, 259), 2)

        // A choice reaches the service as the whole list when the model sends it.
        regionsModel.setData(regionsModel.index(3, 0), true, 261)
        regionsModel.onSendNewState()
        var sent = sc.calls.filter(function (c) { return c.indexOf("setRegionsConfiguration:") === 0 })
        compare(sent.length, 1)
        var list = JSON.parse(sent[0].substring("setRegionsConfiguration:".length))
        compare(list.length, 7)
        compare(list[3].name, "Europe")
        compare(list[3].checked, true)
        compare(list[2].checked, true)
        // Undo the shared model's state for the other tests.
        sc.reportRegionsConfiguration('[{"abbreviation":"","checked":false,"name":"Asia","type":"continent"},'
                                      + '{"abbreviation":"","checked":false,"name":"Europe","type":"continent"}]')
    }

    function test_showApplication() {
        window.close()
        verify(!window.visible)
        window.onShowApplication()
        verify(window.visible)
    }

    function test_closingTheWindowClosesTheRegionWindow() {
        var regionWindow = windowObject("screenFilterRegions")
        verify(!regionWindow.visible)
        mouseClick(menuButton("Filter"))
        mouseClick(item("addRegionBtn"))
        verify(regionWindow.visible)
        window.close()
        verify(!window.visible)
        verify(!regionWindow.visible)
    }

    function test_updateDialogs() {
        var newVersion = windowObject("newVersionDialog")
        var progress = windowObject("progressUpdateDialog")
        var closeApp = windowObject("closeAppDialog")
        verify(!newVersion.visible && !progress.visible && !closeApp.visible)
        updates.newVersion("1.0.0")
        verify(newVersion.visible)
        newVersion.accepted()
        verify(progress.visible)
        updates.questionCloseApp()
        verify(closeApp.visible)
    }
}
