import QtQuick 2.15
import QtTest 1.15

ScreenTestCase {
    name: "ScreenLists"

    function openLists() {
        mouseClick(item("menuListsBtn"))
        verify(item("screenLists").visible)
    }

    function visibleRows(view, objectName) {
        waitForRendering(view)
        return findAll(view, objectName).filter(function (row) { return row.visible })
    }

    function test_listsShowWhatTheServiceHoldsAndDeleteSendsTheName() {
        openLists()
        service.reportUserLists(["good.test"], ["ads.test", "tracker.test"])
        var allowRows = visibleRows(item("allowList"), "userListRow")
        var blockRows = visibleRows(item("blockList"), "userListRow")
        compare(allowRows.map(function (r) { return r.entryName }), ["good.test"])
        compare(blockRows.map(function (r) { return r.entryName }).sort(), ["ads.test", "tracker.test"])
        compare(allowRows[0].Accessible.role, Accessible.ListItem)
        var deleteBtn = findAll(blockRows[0], "userListDelete")[0]
        compare(deleteBtn.Accessible.role, Accessible.Button)
        var kept = blockRows[0].entryName === "ads.test" ? "tracker.test" : "ads.test"
        mouseClick(deleteBtn)
        compare(service.sent(), ['setUserLists:{"block":["' + kept + '"]}'])
    }

    // Add is enabled once something is typed; a refused input is explained in
    // one line and stays in the field, a taken one empties it.
    function test_addEnablesLikeTheSplitDnsAddAndExplainsARefusal() {
        openLists()
        var add = item("blockAddBtn")
        verify(!add.active)
        compare(add.opacity, 0.5)
        compare(add.Accessible.name, "Add to the block list")
        mouseClick(item("blockInput").field)
        typeText("bad name")
        verify(add.active)
        mouseClick(add)
        compare(item("blockError").text, "Use only letters a–z, digits, '-' and '_' between the dots.")
        compare(item("blockError").Accessible.role, Accessible.AlertMessage)
        compare(item("blockInput").textInputText, "bad name")
        compare(service.sent(), [])

        mouseClick(item("blockInput").field)
        item("blockInput").field.selectAll()
        typeText("Ads.Test")
        compare(item("blockError").text, "")
        keyClick(Qt.Key_Return)
        compare(service.sent(), ['setUserLists:{"block":["ads.test"]}'])
        compare(item("blockInput").textInputText, "")
        verify(!add.active)

        // A refusal by the service shows under the allow column.
        service.reportUserListsError("allow list: too many entries: 2001 > 2000")
        compare(item("allowError").text, "allow list: too many entries: 2001 > 2000")
    }

    function test_recentlyBlockedRowsOfferAllowUnlessAllowed() {
        openLists()
        verify(item("recentEmpty").visible)
        var at = function (minute) { return new Date(2026, 11, 15, 14, minute, 0).getTime() / 1000 }
        service.reportRecentlyBlocked([
            { name: "family.blocked.test", count: 2, last: at(5), reasons: ["family"] },
            { name: "good.test", count: 1, last: at(1), reasons: ["user"] }])
        service.reportUserLists(["good.test"], [])
        verify(!item("recentEmpty").visible)
        var rows = visibleRows(item("recentlyBlockedList"), "recentRow")
        compare(rows.length, 2)
        var first = rows.filter(function (r) { return r.blockedName === "family.blocked.test" })[0]
        compare(first.Accessible.name, "family.blocked.test, blocked by Family filter at 14:05")
        var allow = findAll(first, "recentAllowBtn")[0]
        verify(allow.visible)
        compare(allow.Accessible.role, Accessible.Button)
        compare(allow.Accessible.name, "Allow family.blocked.test")
        mouseClick(allow)
        compare(service.sent(), ['setUserLists:{"allow":["good.test","family.blocked.test"]}'])
        var second = rows.filter(function (r) { return r.blockedName === "good.test" })[0]
        verify(!findAll(second, "recentAllowBtn")[0].visible)  // already allowed
    }

    function test_pauseShowsItsEndAndResumeInPlaceOfTheSwitch() {
        service.reportIsOn(true)
        verify(item("onOffBtn").visible)
        verify(!item("resumeBtn").visible)
        service.reportIsOn(false)
        service.reportPause(new Date(2026, 11, 15, 14, 5, 0).getTime() / 1000)
        compare(item("startTitle").text, "Paused until 14:05")
        verify(!item("onOffBtn").visible)
        verify(item("resumeBtn").visible)
        compare(item("resumeBtn").Accessible.name, "Resume")
        mouseClick(item("resumeBtn"))
        compare(service.sent(), ['setState:{"enabled":true}'])
        var tray = windowObject("trayIcon")
        compare(String(tray.icon.source), "qrc:/share/images/logo_paused.png")
        compare(tray.tooltip, "Velnor paused until 14:05")

        service.reportPause(0)
        service.reportIsOn(true)
        compare(item("startTitle").text, "Velnor active")
        verify(item("onOffBtn").visible)
        compare(String(windowObject("trayIcon").icon.source), "qrc:/share/images/logo.png")
    }

    function test_trayPauseEntries() {
        var menu = windowObject("trayIcon").menu
        var entries = {}
        for (var i = 0; i < menu.items.length; ++i)
            entries[menu.items[i].objectName] = menu.items[i]
        service.reportIsOn(true)
        verify(entries.trayPause5Minutes.enabled)
        verify(!entries.trayResume.enabled)
        entries.trayPause5Minutes.triggered()
        entries.trayPause1Hour.triggered()
        entries.trayPauseTomorrow.triggered()
        var sent = service.sent()
        compare(sent.slice(0, 2), ['pause:{"seconds":300}', 'pause:{"seconds":3600}'])
        verify(/^pause:\{"seconds":\d+\}$/.test(sent[2]), sent[2])
        service.reportIsOn(false)
        verify(!entries.trayPause5Minutes.enabled)
        service.reportPause(new Date(2026, 11, 15, 14, 5, 0).getTime() / 1000)
        verify(entries.trayResume.enabled)
        entries.trayResume.triggered()
        compare(service.sent()[3], 'setState:{"enabled":true}')
        compare(entries.trayPause5Minutes.text, "Pause for 5 minutes")
    }

    function test_userBlockRowInTheStatistics() {
        service.reportIsOn(true)
        service.reportStatistic({ totalRequests: 10, blockedRequests: 1, blockedByBasic: 1, blockedByFamily: 0,
                             blockedByMedia: 0, blockedByUser: 0, blockedByGeo: {}, processedByExtraDNS: {} })
        compare(item("screenStart").filtersModel.rowCount, 4)  // no row before the first block
        service.reportStatistic({ totalRequests: 10, blockedRequests: 4, blockedByBasic: 1, blockedByFamily: 0,
                             blockedByMedia: 0, blockedByUser: 3, blockedByGeo: {}, processedByExtraDNS: {} })
        var model = item("screenStart").filtersModel
        compare(model.rowCount, 5)
        var labels = []
        for (var i = 0; i < model.rowCount; ++i)
            labels.push(model.data(model.index(i, 0)))
        compare(labels[3], "Your block list")
        verify(item("screenStart").pieSeries.find("Your block list"))
        compare(item("screenStart").pieSeries.find("Your block list").value, 75)
    }
}
