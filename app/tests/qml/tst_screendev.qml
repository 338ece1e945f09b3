import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

ScreenTestCase {
    name: "ScreenDev"

    function openScreen() {
        App.state.devMode = true
        mouseClick(item("menuDevBtn"))
        compare(item("screens").state, "dev")
        service.clearSent()
    }

    function spinTo(spin, value) {
        spin.forceActiveFocus()
        while (spin.value > value)
            keyClick(Qt.Key_Down)
        while (spin.value < value)
            keyClick(Qt.Key_Up)
    }

    // Lines through the log back end, as the application logs them.
    function logLines(from, to) {
        for (var i = from; i <= to; ++i)
            logBackEnd.log("line " + i)
    }

    // The lines held, without the back end's colour and time.
    function held() {
        return App.logLines.lines.map(function (l) { return l.replace(/^.* (line \d+)<\/font>$/, "$1") })
    }

    function test_keepLines() {
        openScreen()
        var view = item("logView")
        logLines(1, 20)
        compare(App.logLines.count, 20)
        logLines(21, 21)
        compare(App.logLines.count, 20)
        compare(held()[0], "line 2")
        // Newest first.
        var shown = view.getText(0, view.length).split("\u2029")
        verify(/line 21$/.test(shown[0]), shown[0])
        verify(/line 2$/.test(shown[19]), shown[19])

        // Lowering the spin box trims at once to the newest lines.
        spinTo(item("keepLinesSpin"), 5)
        compare(item("screenDev").keepLines, 5)
        compare(held(), ["line 17", "line 18", "line 19", "line 20", "line 21"])
        compare(view.getText(0, view.length).split("\u2029").length, 5)

        // 0 trims nothing; each later line replaces the oldest.
        var spin = item("keepLinesSpin")
        spin.value = 0
        spin.valueModified()
        compare(item("screenDev").keepLines, 0)
        compare(App.logLines.count, 5)
        logLines(22, 22)
        compare(held(), ["line 18", "line 19", "line 20", "line 21", "line 22"])
    }

    // Before the developer options are on, nothing reaches the view.
    function test_logBackEndReachesTheView() {
        logBackEnd.log("before dev mode")
        compare(App.logLines.count, 0)
        openScreen()
        logBackEnd.log("from the back end")
        compare(App.logLines.count, 1)
        verify(App.logLines.lines[0].indexOf("from the back end") >= 0, App.logLines.lines[0])
        verify(item("logView").text.indexOf("from the back end") >= 0)
    }

    function test_pauseAndResume() {
        openScreen()
        verify(!logBackEnd.paused)
        var pause = item("pauseBtn")
        compare(pause.btnText, "Pause")
        mouseClick(pause)
        compare(pause.btnText, "Resume")
        verify(logBackEnd.paused)
        logBackEnd.log("while paused")
        compare(App.logLines.count, 0)
        mouseClick(pause)
        compare(pause.btnText, "Pause")
        verify(!logBackEnd.paused)
        compare(service.sent(), ["unsubscribeEvents", "subscribeEvents"])
    }

    function test_stampInput() {
        openScreen()
        var stamp = item("stampInput")
        service.reportDnsCryptStamp("sdns://AQ")
        compare(stamp.textInputText, "sdns://AQ")

        stamp.field.forceActiveFocus()
        stamp.field.clear()
        typeText("http://x")
        compare(stamp.textInputText, "")   // refused from the first key
        keyClick(Qt.Key_Return)
        compare(service.sent(), [])

        typeText("sdns://new")
        keyClick(Qt.Key_Return)
        compare(service.sent(), ['setDNSCryptStamp:{"stamp":"sdns://new"}'])
        compare(item("versionText").text, "0.9.2")
    }

    function test_helpItemsAdjustTheScrollHeight() {
        mouseClick(item("menuHelpBtn"))
        var help = item("screenHelp")
        var base = help.contentHeight
        var first = item("faqItem0")
        var second = item("faqItem1")
        compare(first.state, "hide")
        compare(first.height, 56)
        mouseClick(findChild(first, "faqToggle"))
        mouseClick(findChild(second, "faqToggle"))
        compare(first.state, "show")
        verify(first.height > 56)
        mouseClick(findChild(first, "faqToggle"))
        compare(first.state, "hide")
        var secondAnswer = second.implicitHeight - 64
        compare(help.contentHeight, base + secondAnswer)
    }

    // One line under the questions says that browsers and relays stay filtered while protection is on.
    function test_helpSaysBrowsersStayFiltered() {
        mouseClick(item("menuHelpBtn"))
        var line = item("canaryText")
        verify(line.visible)
        verify(line.text.indexOf("Firefox") >= 0 && line.text.indexOf("iCloud Private Relay") >= 0)
        var faq = item("faqColumn")
        verify(line.y >= faq.y + faq.height)
    }

    function menuEntries(menu) {
        var entries = []
        for (var i = 0; i < menu.items.length; ++i)
            entries.push(menu.items[i].text + ":" + menu.items[i].visible)
        return entries
    }

    // The right-button menu offers Cut and Paste only where the text can be edited.
    function test_contextMenu() {
        openScreen()
        var stamp = item("stampInput")
        var areas = findAll(stamp, "").filter(function (a) { return a.textInputField_ !== undefined && a.triggeredCopy !== undefined })
        verify(areas.length >= 2)
        var fieldArea = areas.filter(function (a) { return a.textInputField_ === stamp.field })[0]
        service.reportDnsCryptStamp("sdns://AQ")
        stamp.field.select(2, 5)
        mouseClick(stamp.field, 10, 10, Qt.RightButton)
        verify(fieldArea.contextMenu)
        compare(menuEntries(fieldArea.contextMenu),
                ["Cut:true", "Copy:true", "Paste:true"])
        compare(stamp.field.selectedText, "ns:")
        fieldArea.contextMenu.items[1].triggered()
        fieldArea.contextMenu.close()

        var logArea = findAll(item("logView"), "").filter(function (a) { return a.triggeredCopy !== undefined })[0]
        mouseClick(item("logView"), 10, 10, Qt.RightButton)
        compare(menuEntries(logArea.contextMenu),
                ["Cut:false", "Copy:true", "Paste:false"])
        logArea.contextMenu.close()
    }
}
