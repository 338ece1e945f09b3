import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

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
        service.reportIsOn(true)
        compare(item("mainMenu").state, "on")
        compare(menuButton("Filter").state, "active_on")
        compare(menuButton("Filter").btnIc, "qrc:/share/images/ic_filter_light.svg")
        compare(menuButton("Start").btnIc, "qrc:/share/images/ic_save_on_light.svg")

        var targets = [["Activity", "activity", "screenActivity"], ["Settings", "settings", "screenSettings"],
                       ["Help", "help", "screenHelp"],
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

        service.reportIsOn(false)
        compare(menuButton("Start").state, "active_off")
    }

    function test_developerButtonFollowsDevMode() {
        verify(!menuButton("Dev").visible)
        App.state.devMode = true
        verify(menuButton("Dev").visible)
        mouseClick(menuButton("Dev"))
        compare(item("screens").state, "dev")
        verify(item("screenDev").visible)
        // Hidden while current: the screen stays until another button is clicked.
        App.state.devMode = false
        compare(item("screens").state, "dev")
        mouseClick(menuButton("Help"))
        compare(item("screens").state, "help")
    }

    // While the service does not answer (yet), the other screens are disabled, but the menu
    // works and Activate still asks: the request waits for the service.
    function test_disconnectedScreensAreDisabledButTheMenuAndActivateWork() {
        verify(item("screenSettings").enabled)
        verify(service.dropConnection())
        verify(!item("screenSettings").enabled)
        verify(!item("screenFilter").enabled)
        verify(item("onOffBtn").enabled)
        mouseClick(item("onOffBtn"))
        mouseClick(menuButton("Settings"))
        compare(item("screens").state, "settings")
        verify(service.restoreConnection())
        verify(item("screenSettings").enabled)
        // The request waited and went out with the connection.
        compare(service.sent(), ['setState:{"enabled":true}'])
    }

    function test_regionWiring() {
        var asia = regionsModel.index(2, 0)
        compare(regionsModel.data(asia, 257), "Asia")
        service.reportRegionsConfiguration('[{"abbreviation":"","checked":true,"name":"Asia","type":"continent"}]')
        compare(regionsModel.data(asia, 259), 2)

        // A choice reaches the service as the whole list when the model sends it.
        regionsModel.setData(regionsModel.index(3, 0), true, 261)
        regionsModel.onSendNewState()
        var sent = service.sent().filter(function (c) { return c.indexOf("setRegionsConfiguration:") === 0 })
        compare(sent.length, 1)
        var list = JSON.parse(JSON.parse(sent[0].substring("setRegionsConfiguration:".length)).data)
        compare(list.length, 7)
        compare(list[3].name, "Europe")
        compare(list[3].checked, true)
        compare(list[2].checked, true)
        // Region lists that are not lists change nothing.
        service.reportRegionsConfiguration("{")
        service.reportRegionsConfiguration("null")
        compare(regionsModel.data(asia, 259), 2)
        // Undo the shared model's state for the other tests.
        service.reportRegionsConfiguration('[{"abbreviation":"","checked":false,"name":"Asia","type":"continent"},'
                                      + '{"abbreviation":"","checked":false,"name":"Europe","type":"continent"}]')
    }

    // Any activation but the context gesture brings the window back, as does "Open".
    function test_trayIcon() {
        var tray = windowObject("trayIcon")
        verify(tray.visible)
        compare(String(tray.icon.source), "qrc:/share/images/logo.png")
        compare(tray.menu.items[0].text, "Open")
        compare(tray.menu.items[tray.menu.items.length - 1].text, "Quit")
        var reasons = [2 /* double click */, 3 /* click */, 4 /* middle click */]
        for (var i = 0; i < reasons.length; ++i) {
            window.close()
            verify(!window.visible)
            tray.activated(reasons[i])
            verify(window.visible, "reason " + reasons[i])
            waitForRendering(item("screens"))
        }
        window.close()
        tray.menu.items[0].triggered()
        verify(window.visible)
        waitForRendering(item("screens"))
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
        progress.canceled()
        updates.questionCloseApp()
        verify(closeApp.visible)
        closeApp.accepted()
        // Each dialog's answer reaches the update checker.
        compare(updates.takeCalls(), ["downloadUpdate", "cancelUpdate", "installUpdate"])
    }

    // Every control that assistive technology can reach says what it is.
    function test_accessibleNames() {
        service.reportExtraDnsServersConfiguration('[{"dns_servers":["1.1.1.1"],"domain":"a.org"}]')
        regionsModel.setData(regionsModel.index(0, 0), true, 261)
        App.state.devMode = true
        var controls = [Accessible.Button, Accessible.CheckBox, Accessible.EditableText, Accessible.SpinBox,
                        Accessible.Cell, Accessible.Heading, Accessible.ColumnHeader]
        var unnamed = []
        var checked = 0
        var screens = ["Start", "Filter", "Activity", "Settings", "Help", "Dev"]
        for (var s = 0; s < screens.length; ++s) {
            mouseClick(item("menu" + screens[s] + "Btn"))
            waitForRendering(item("screens"))
            var pending = [window.contentItem]
            while (pending.length > 0) {
                var it = pending.pop()
                var kids = it.children || []
                for (var i = 0; i < kids.length; ++i)
                    pending.push(kids[i])
                if (!it.visible || it.Accessible.ignored || controls.indexOf(it.Accessible.role) < 0)
                    continue
                ++checked
                if (it.Accessible.name === "" && !(it.Accessible.role === Accessible.Cell && it.text === ""))
                    unnamed.push(String(it) + " role " + it.Accessible.role)
            }
        }
        verify(checked > 40, "checked " + checked)
        compare(unnamed, [])
        compare(item("onOffBtn").Accessible.name, "Activate")
        regionsModel.setData(regionsModel.index(0, 0), false, 261)
        regionsModel.onSendNewState()
    }

    // Assistive technology reads the visible texts and drives controls like a click.
    function test_accessibilityActions() {
        var filters = item("menuFilterBtn")
        compare(accessibility.name(filters), "Filters")
        verify(accessibility.press(filters))
        compare(item("screens").state, "filter")

        service.reportIsOn(true)
        var family = item("familySwitch")
        compare(accessibility.name(family), "Family Filter")
        verify(accessibility.press(family))
        compare(service.sent(), ['setFilters:{"basic":true,"family":true,"media":false}'])

        regionsModel.setData(regionsModel.index(3, 0), true, 261)
        tryVerify(function () { return findAll(item("regionTiles"), "regionTileClose").length === 1 })
        var close = findAll(item("regionTiles"), "regionTileClose")[0]
        compare(accessibility.name(close), "Remove Europe")
        verify(accessibility.press(close))
        compare(regionsModel.data(regionsModel.index(3, 0), 259), 0)
        regionsModel.onSendNewState()

        verify(accessibility.press(item("menuStartBtn")))
        compare(accessibility.name(item("onOffBtn")), "Deactivate")
        compare(accessibility.name(item("startTitle")), "Velnor active")
        compare(accessibility.name(item("percentText")), "0%")
        verify(accessibility.press(item("onOffBtn")))
        var sent = service.sent()
        compare(sent[sent.length - 1], 'setState:{"enabled":false}')
    }
}
