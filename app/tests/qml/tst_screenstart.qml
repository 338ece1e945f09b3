import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

ScreenTestCase {
    name: "ScreenStart"

    function statistic(total, blocked, geo, extra) {
        return {
            totalRequests: total, blockedRequests: blocked,
            blockedByBasic: blocked, blockedByFamily: 0, blockedByMedia: 0,
            blockedByGeo: geo || {}, processedByExtraDNS: extra || {}
        }
    }

    function sliceLabels(series) {
        var labels = []
        for (var i = 0; i < series.count; ++i)
            labels.push(series.at(i).label)
        return labels
    }

    // The shown cells' texts by row (the table lays out on the next polish).
    function cellTexts(objectName) {
        waitForRendering(item("statisticsTable"))
        var texts = []
        var cells = findAll(item("statisticsTable"), objectName)
        for (var i = 0; i < cells.length; ++i) {
            if (cells[i].visible)
                texts[cells[i].rowIndex] = cells[i].Accessible.name
        }
        return texts
    }

    function test_offBeforeAnyAnswer() {
        var screen = item("screenStart")
        compare(screen.state, "off")
        compare(item("startTitle").text, "Velnor inactive")
        compare(item("percentText").text, "--")
        compare(item("explanationText").text, "No requests are currently blocked")
        verify(!item("onOffBtn").isOn)
        compare(item("onOffBtn").btnText, "Activate")
        compare(String(App.state.accentColor), String("#007cba"))
    }

    function test_serviceStateSwitchesTheWindow() {
        service.reportIsOn(true)
        compare(item("screenStart").state, "on")
        compare(item("startTitle").text, "Velnor active")
        compare(item("mainMenu").state, "on")
        compare(item("screenFilter").state, "on")
        verify(Qt.colorEqual(App.state.accentColor, "#4ECAC2"))
        verify(item("onOffBtn").isOn)
        compare(item("onOffBtn").btnText, "Deactivate")
        compare(item("explanationText").text, "0 of 0 requests have been blocked by the filters you selected.")
        compare(item("percentText").text, "0%")

        service.reportIsOn(false)
        compare(item("screenStart").state, "off")
        compare(item("screenFilter").state, "off")
        compare(item("mainMenu").state, "off")
        verify(Qt.colorEqual(App.state.accentColor, "#007CBA"))
        compare(item("percentText").text, "--")
    }

    // The button asks the service; the screen follows the answer only.
    function test_onOffClickGuard() {
        mouseClick(item("onOffBtn"))
        compare(service.sent(), ['setState:{"enabled":true}'])
        compare(item("screenStart").state, "off")   // follows the answer only

        service.clearSent()
        service.reportIsOn(true)
        mouseClick(item("onOffBtn"))
        compare(service.sent(), ['setState:{"enabled":false}'])
        compare(item("screenStart").state, "on")
    }

    function test_percentage_data() {
        return [
            { tag: "1 of 3", blocked: 1, total: 3, percent: "33%", gauge: 33, line: "1 of 3 requests have" },
            { tag: "2 of 3", blocked: 2, total: 3, percent: "67%", gauge: 67, line: "2 of 3 requests have" },
            { tag: "1 of 8 (half rounds up)", blocked: 1, total: 8, percent: "13%", gauge: 13, line: "1 of 8 requests have" },
            { tag: "0 of 0", blocked: 0, total: 0, percent: "0%", gauge: 0, line: "0 of 0 requests have" },
            { tag: "all", blocked: 5, total: 5, percent: "100%", gauge: 100, line: "5 of 5 requests have" },
            { tag: "one request", blocked: 1, total: 1, percent: "100%", gauge: 100, line: "1 of 1 request has" },
            { tag: "one request, allowed", blocked: 0, total: 1, percent: "0%", gauge: 0, line: "0 of 1 request has" }
        ]
    }

    function test_percentage(data) {
        service.reportIsOn(true)
        service.reportStatistic(statistic(data.total, data.blocked))
        compare(item("percentText").text, data.percent)
        compare(item("screenStart").percentage, data.gauge)
        compare(item("explanationText").text, data.line + " been blocked by the filters you selected.")
        // The state's texts come back with the last statistic.
        service.reportIsOn(false)
        compare(item("percentText").text, "--")
        service.reportIsOn(true)
        compare(item("percentText").text, data.percent)
    }

    function test_pieSlicesAreKept() {
        var pie = item("screenStart").pieSeries
        service.reportStatistic(statistic(10, 4, { "Africa": 1, "Europe": 3 }))
        var labels = sliceLabels(pie)
        verify(labels.indexOf("Africa Filter") >= 0, labels)
        verify(labels.indexOf("Europe Filter") >= 0, labels)
        compare(pie.find("Europe Filter").value, 75)
        var europeColor = item("screenStart").filtersModel.colorOf("continent:Europe")
        verify(Qt.colorEqual(pie.find("Europe Filter").color, europeColor))
        compare(cellTexts("filterCell")[4], "Europe Filter")

        // Europe is no longer reported: its row goes, its slice stays with its last value.
        service.reportStatistic(statistic(10, 4, { "Africa": 4 }))
        compare(sliceLabels(pie).length, labels.length)
        compare(pie.find("Europe Filter").value, 75)
        compare(pie.find("Africa Filter").value, 100)
        compare(item("screenStart").filtersModel.rowCount, 5)
    }

    function test_tableShowsTheSplitDnsRowUnderItsFixedName() {
        service.reportStatistic(statistic(9, 0, {}, { "*.lan": 2, "*.corp": 5 }))
        tryCompare(item("screenStart").filtersModel, "rowCount", 5)
        var labels = cellTexts("filterCell")
        compare(labels[labels.length - 1], "Split DNS")
        var counts = cellTexts("countCell")
        compare(counts[counts.length - 1], "7 requests of 9 processed\nby other Servers")
        // Cell rules: with split DNS the summary and the split rows are 60 high.
        var screen = item("screenStart")
        compare(screen.cellHeight(2), 45)
        compare(screen.cellHeight(3), 45)
        compare(screen.cellHeight(4), 60)
        compare(String(screen.cellBorder(2)), String("#222222"))
        compare(String(screen.cellBorder(3)), String("#222222"))
        compare(String(screen.cellBorder(1)), String("#e7e7e7"))
        verify(!screen.markerShown(3))
        verify(!screen.markerShown(4))
        verify(screen.markerShown(1))
    }

    // Whatever the service sends, the screen shows numbers and logs no warning.
    function test_hostileStatistics_data() {
        return [
            { tag: "text values", st: { totalRequests: "many", blockedRequests: "some" }, percent: "0%", line: "0 of 0" },
            { tag: "maps and lists", st: { totalRequests: { a: 1 }, blockedRequests: [1, 2], blockedByGeo: "Europe",
                                           processedByExtraDNS: [1] }, percent: "0%", line: "0 of 0" },
            { tag: "negative", st: { totalRequests: -4, blockedRequests: -1 }, percent: "0%", line: "0 of 0" },
            { tag: "empty", st: {}, percent: "0%", line: "0 of 0" },
            { tag: "decimal text", st: { totalRequests: "4", blockedRequests: "1" }, percent: "25%", line: "1 of 4" }
        ]
    }

    function test_hostileStatistics(data) {
        service.reportIsOn(true)
        service.reportStatistic(data.st)
        compare(item("percentText").text, data.percent)
        compare(item("explanationText").text,
                data.line + " requests have been blocked by the filters you selected.")
        waitForRendering(item("statisticsTable"))
    }

    // A one-line notice while the service answers through the network's DNS for a login page,
    // read by screen readers as an alert; the tray tooltip says so too.
    function test_networkLoginNotice() {
        var notice = item("networkLoginNotice")
        verify(!notice.visible)
        var tray = windowObject("trayIcon")
        compare(tray.tooltip, "Velnor")
        var until = new Date(2026, 11, 15, 14, 5, 0)
        service.reportNetworkLogin(true, until)
        verify(notice.visible)
        compare(notice.text, "Network login: filtering paused until 14:05 so the sign-in page can load")
        compare(notice.Accessible.role, Accessible.AlertMessage)
        compare(notice.Accessible.name, notice.text)
        compare(tray.tooltip, "Velnor: filtering paused for a network login page")
        service.reportNetworkLogin(false, new Date(NaN))
        verify(!notice.visible)
        compare(tray.tooltip, "Velnor")
    }

    // One line says why protection is not on as asked: the service's reason for a failed switch,
    // or that a change strict mode held back needs an administrator's approval; an alert for
    // screen readers.
    function test_problemNotice() {
        var notice = item("problemNotice")
        verify(!notice.visible)
        service.reportSwitchError("switch resolv.conf: Read-only file system")
        verify(notice.visible)
        compare(notice.text, "Protection could not be switched on: switch resolv.conf: Read-only file system")
        compare(notice.lineCount, 1)
        compare(notice.Accessible.role, Accessible.AlertMessage)
        compare(notice.Accessible.name, notice.text)
        service.reportAdminApprovalNeeded(true)
        compare(notice.text, "Protection could not be switched on: switch resolv.conf: Read-only file system")
        service.reportSwitchError("")
        compare(notice.text, "An administrator's approval is needed for this change")
        service.reportSwitchError("x".repeat(2000))
        compare(notice.lineCount, 1)
        verify(notice.width <= notice.parent.width)
        service.reportSwitchError("")
        service.reportAdminApprovalNeeded(false)
        verify(!notice.visible)
    }

    // What keeps the service from running is one line, read out as an alert; Activate then
    // checks or starts the service again and still asks for protection, unless the user may
    // only look.
    function test_startProblemLine() {
        var line = item("startProblemLine")
        verify(!line.visible)
        service.reportStartProblem(4 /* authorization refused */)
        verify(line.visible)
        compare(item("startProblemText").text,
                "The administrator's authorization was refused. Click Activate to ask again.")
        compare(line.Accessible.role, Accessible.AlertMessage)
        compare(line.Accessible.name, item("startProblemText").text)
        mouseClick(item("onOffBtn"))
        compare(service.sent(), ["retryStart", 'setState:{"enabled":true}'])

        service.clearSent()
        service.reportStartProblem(3 /* managed by an administrator */)
        compare(item("startProblemText").text, "Velnor is managed by an administrator of this computer")
        verify(!item("onOffBtn").enabled)
        item("screenStart").onOffClicked()
        compare(service.sent(), ["retryStart"])

        service.reportStartProblem(0 /* none */)
        verify(!line.visible)
        verify(item("onOffBtn").enabled)
    }
}
