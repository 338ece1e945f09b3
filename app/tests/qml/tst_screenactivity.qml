import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

// The Activity screen alone, bound to the real App whose communicator talks to
// an in-process service with 250 logged lookups (every fifth blocked).
Item {
    id: root
    width: 844
    height: 700

TestCase {
    id: testCase
    name: "ScreenActivity"
    when: windowShown

    property var sc: null
    property var screen: null

    function findAll(item, objectName, result) {
        result = result || []
        if (!item)
            return result
        if (item.objectName === objectName)
            result.push(item)
        var kids = item.children || []
        for (var i = 0; i < kids.length; ++i)
            findAll(kids[i], objectName, result)
        return result
    }

    function item(objectName) {
        var found = findAll(screen, objectName)
        verify(found.length > 0, "no item named " + objectName)
        return found[0]
    }

    function visibleRows() {
        waitForRendering(screen.logView)
        return findAll(screen.logView, "logRow").filter(function (row) { return row.visible && row.y >= screen.logView.contentY })
    }

    function init() {
        qmlWarnings.arm()
        verify(service.renew(true), "no connection to the service")
        sc = App.communicator
        var screenComponent = Qt.createComponent("qrc:/src/qml/screens/ScreenActivity.qml")
        compare(screenComponent.status, Component.Ready, screenComponent.errorString())
        screen = screenComponent.createObject(root, { width: 844, height: 700 })
        verify(screen)
        tryCompare(screen.logView, "count", 100, 5000)
    }

    function cleanup() {
        screen.destroy()
        sc = null
        wait(0)
        var warnings = qmlWarnings.take()
        compare(warnings.length, 0, "QML warnings: " + warnings.join("\n"))
    }

    function test_chartTopNamesAndLogFillFromTheHistory() {
        tryCompare(screen.activity.labels, "length", 24)
        var chart = item("activityChart")
        compare(chart.Accessible.role, Accessible.Chart)
        verify(chart.Accessible.description.indexOf("10 blocked") >= 0, chart.Accessible.description)
        compare(item("bucketText").text, screen.activity.chartSummary)
        tryCompare(item("topBlockedList"), "count", 2)
        tryCompare(item("topAskedList"), "count", 2)
        var first = visibleRows()[0]
        compare(first.rowName, "ads250.example.com")
        compare(first.Accessible.role, Accessible.ListItem)
        verify(first.Accessible.name.indexOf("Family filter") >= 0, first.Accessible.name)
    }

    // Keyboard focus on the chart shows a bucket's numbers; arrows move it.
    function test_focusShowsTheBucketsNumbers() {
        tryCompare(screen.activity.labels, "length", 24)
        item("activityChart").forceActiveFocus()
        compare(item("bucketText").text, screen.activity.bucketText(23))
        keyClick(Qt.Key_Left)
        compare(item("bucketText").text, screen.activity.bucketText(22))
        mouseClick(item("range_week"))
        tryCompare(screen.activity.labels, "length", 7)
        compare(screen.activity.range, "week")
        verify(item("range_week").checked)
    }

    function test_searchNarrowsTheLogAndBlockedOnlyFilters() {
        var field = item("searchField")
        mouseClick(field)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_D)
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_1)
        tryCompare(screen.logView, "count", 22, 3000)
        field.selectAll()
        keyClick(Qt.Key_Backspace)
        mouseClick(item("blockedOnlySwitch"))
        tryCompare(screen.logView, "count", 50, 3000)
        var rows = visibleRows()
        verify(rows.length > 0)
        rows.forEach(function (row) { verify(row.rowBlocked) })
    }

    function test_endlessScrollLoadsTheNextPage() {
        screen.logView.positionViewAtEnd()
        tryCompare(screen.logView, "count", 200, 3000)
        screen.logView.positionViewAtEnd()
        tryCompare(screen.logView, "count", 250, 3000)
    }

    function test_allowFromARowUnblocksTheName() {
        var row = visibleRows()[0]
        compare(row.rowName, "ads250.example.com")
        var allow = findAll(row, "logAllowBtn")[0]
        compare(allow.Accessible.name, "Allow ads250.example.com")
        mouseClick(allow)
        tryCompare(sc, "allowList", ["ads250.example.com"], 3000)
        var block = findAll(visibleRows()[1], "logBlockBtn")[0]
        mouseClick(block)
        tryCompare(sc, "blockList", ["www249.example.org"], 3000)
    }

    function test_clearHistoryAsksFirst() {
        mouseClick(item("clearHistoryBtn"))
        var dialog = screen.clearDialog
        tryCompare(dialog, "opened", true)
        dialog.reject()
        tryCompare(dialog, "visible", false)
        wait(100)
        compare(screen.logView.count, 100)
        mouseClick(item("clearHistoryBtn"))
        tryCompare(dialog, "opened", true)
        dialog.accept()
        tryCompare(screen.logView, "count", 0, 3000)
        verify(item("logEmpty").visible)
    }
}
}
