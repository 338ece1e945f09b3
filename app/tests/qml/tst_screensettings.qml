import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

ScreenTestCase {
    name: "ScreenSettings"

    SignalSpy {
        id: devModeSpy
        signalName: "devModeChanged"
    }

    function openScreen() {
        mouseClick(item("menuSettingsBtn"))
        compare(item("screens").state, "settings")
    }

    function typeInto(input, text) {
        input.field.forceActiveFocus()
        typeText(text)
    }

    // The rule lists sent, as their JSON texts.
    function addedRules() {
        return service.sent().filter(function (c) { return c.indexOf("setExtraDnsServersConfiguration:") === 0 })
                       .map(function (c) { return JSON.parse(c.substring("setExtraDnsServersConfiguration:".length)).data })
    }

    // The compact JSON text the model writes for these lists (members in name order).
    function texts(lists) {
        return lists.map(function (l) { return JSON.stringify(l) })
    }

    function cell(objectName, row) {
        waitForRendering(item("rulesTable"))
        var cells = findAll(item("rulesTable"), objectName).filter(function (c) { return c.rowIndex === row })
        compare(cells.length, 1, objectName + " " + row)
        return cells[0]
    }

    // What each field keeps of typed text, and whether "Add" is then enabled.
    function test_addEnabling_data() {
        return [
            { tag: "pattern and two servers", network: "*.example.org", servers: "10.0.0.1,10.0.0.2",
              networkShown: "*.example.org", serversShown: "10.0.0.1,10.0.0.2", enabled: true },
            { tag: "trailing dot", network: "example.", servers: "10.0.0.1",
              networkShown: "example.", serversShown: "10.0.0.1", enabled: true },
            { tag: "single label", network: "localhost", servers: "10.0.0.1",
              networkShown: "localhost", serversShown: "10.0.0.1", enabled: false },
            { tag: "no dot", network: "example", servers: "10.0.0.1",
              networkShown: "example", serversShown: "10.0.0.1", enabled: false },
            { tag: "incomplete address", network: "*.example.org", servers: "10.0.0.",
              networkShown: "*.example.org", serversShown: "10.0.0.", enabled: false },
            { tag: "fourth digit refused", network: "a.example.org", servers: "10.0.0.1234",
              networkShown: "a.example.org", serversShown: "10.0.0.123", enabled: true },
            { tag: "upper case refused", network: "Example.org", servers: "10.0.0.1",
              networkShown: "xample.org", serversShown: "10.0.0.1", enabled: true },
            { tag: "blank refused", network: "my host.org", servers: "10.0.0.1, 10.0.0.2",
              networkShown: "myhost.org", serversShown: "10.0.0.1,10.0.0.2", enabled: true },
            { tag: "part above 255 refused", network: "lan.", servers: "10.0.0.256",
              networkShown: "lan.", serversShown: "10.0.0.25", enabled: true },
            { tag: "servers empty", network: "lan.", servers: "",
              networkShown: "lan.", serversShown: "", enabled: false },
            { tag: "trailing comma", network: "lan.", servers: "10.0.0.1,",
              networkShown: "lan.", serversShown: "10.0.0.1,", enabled: false }
        ]
    }

    function test_addEnabling(data) {
        openScreen()
        var add = item("addRuleBtn")
        verify(!add.enabled)
        compare(add.opacity, 0.5)
        typeInto(item("networkInput"), data.network)
        typeInto(item("serversInput"), data.servers)
        compare(item("networkInput").textInputText, data.networkShown)
        compare(item("serversInput").textInputText, data.serversShown)
        compare(add.enabled, data.enabled)
        compare(add.opacity, data.enabled ? 1 : 0.5)
    }

    function test_addSendsTheListAndClearsTheInputs() {
        openScreen()
        typeInto(item("networkInput"), "*.example.org")
        typeInto(item("serversInput"), "10.0.0.1,10.0.0.2")
        mouseClick(item("addRuleBtn"))
        compare(addedRules(), texts([[{ dns_servers: ["10.0.0.1", "10.0.0.2"], domain: "*.example.org" }]]))
        compare(item("networkInput").textInputText, "")
        compare(item("serversInput").textInputText, "")
        verify(!item("addRuleBtn").enabled)
        compare(item("addRuleBtn").opacity, 0.5)
        // Shown only when the service reports it.
        compare(item("screenSettings").rulesModel.rowCount(), 0)
        service.reportExtraDnsServersConfiguration(sc.extraDnsServersConfiguration)
        compare(item("screenSettings").rulesModel.rowCount(), 1)
    }

    function test_cellEditsSendOnlyChangedTexts() {
        openScreen()
        service.reportExtraDnsServersConfiguration(
            '[{"dns_servers":["1.1.1.1","8.8.8.8"],"domain":"*.a.org"},{"dns_servers":["10.0.0.1"],"domain":"b.org"}]')
        var domain0 = cell("domainCell", 0).children[0]
        compare(domain0.text, "*.a.org")
        compare(cell("serversCell", 0).children[0].text, "1.1.1.1,8.8.8.8")

        // Leaving cells unchanged, by Return and by focus loss, sends nothing.
        domain0.forceActiveFocus()
        keyClick(Qt.Key_Return)
        var servers1 = cell("serversCell", 1).children[0]
        servers1.forceActiveFocus()
        item("networkInput").field.forceActiveFocus()
        compare(service.sent(), [])

        domain0.forceActiveFocus()
        domain0.selectAll()
        typeText("*.c.org")
        keyClick(Qt.Key_Return)
        compare(addedRules(), texts([[{ dns_servers: ["1.1.1.1", "8.8.8.8"], domain: "*.c.org" },
                                { dns_servers: ["10.0.0.1"], domain: "b.org" }]]))

        // The service reports the new list; the table is rebuilt from it.
        service.reportExtraDnsServersConfiguration(sc.extraDnsServersConfiguration)
        service.clearSent()
        servers1 = cell("serversCell", 1).children[0]
        servers1.forceActiveFocus()
        servers1.cursorPosition = servers1.text.length
        typeText(",10.0.0.2")
        keyClick(Qt.Key_Return)
        compare(addedRules(), texts([[{ dns_servers: ["1.1.1.1", "8.8.8.8"], domain: "*.c.org" },
                                { dns_servers: ["10.0.0.1", "10.0.0.2"], domain: "b.org" }]]))
    }

    function test_deleteSendsTheListWithoutTheRow() {
        openScreen()
        service.reportExtraDnsServersConfiguration(
            '[{"dns_servers":["1.1.1.1"],"domain":"a.org"},{"dns_servers":["10.0.0.1"],"domain":"b.org"}]')
        var del = cell("deleteCell", 0).children[1]
        compare(del.Accessible.name, "Delete rule")
        compare(String(del.children[0].source), "qrc:/share/images/ic_delete_blue.svg")
        mouseClick(del)
        compare(addedRules(), texts([[{ dns_servers: ["10.0.0.1"], domain: "b.org" }]]))
        service.reportIsOn(true)
        compare(String(del.children[0].source), "qrc:/share/images/ic_delete_green.svg")
    }

    function test_developerSwitchSequence() {
        openScreen()
        devModeSpy.target = App.state
        devModeSpy.clear()
        var devSwitch = item("devSwitch")
        verify(!devSwitch.checked)
        verify(!item("menuDevBtn").visible)
        for (var i = 0; i < 2; ++i) {
            mouseClick(devSwitch)
            verify(App.state.devMode)
            verify(devSwitch.checked)
            verify(item("menuDevBtn").visible)
            mouseClick(devSwitch)
            verify(!App.state.devMode)
            verify(!devSwitch.checked)
        }
        compare(devModeSpy.count, 4)
        var sequence = []
        for (var j = 0; j < devModeSpy.count; ++j)
            sequence.push(devModeSpy.signalArguments[j][0])
        compare(sequence, [true, false, true, false])
        compare(service.sent(), ["subscribeEvents", "unsubscribeEvents", "subscribeEvents", "unsubscribeEvents"])
        // The log view follows the developer options: off pauses it.
        verify(logBackEnd.paused)

        // The strict switch asks the service and shows what it answers.
        service.clearSent()
        verify(!item("strictSwitch").checked)
        mouseClick(item("strictSwitch"))
        compare(service.sent(), ['setStrictMode:{"enabled":true}'])
        verify(!item("strictSwitch").checked)
        service.reportStrictMode(true)
        verify(item("strictSwitch").checked)
        // Switching off, refused by the administrator: the service still reports it on.
        mouseClick(item("strictSwitch"))
        compare(service.sent(), ['setStrictMode:{"enabled":true}', 'setStrictMode:{"enabled":false}'])
        service.reportStrictMode(true)
        verify(item("strictSwitch").checked)
        compare(item("strictSwitch").Accessible.description, "Changes that lower protection need an administrator")
    }

    // Lists the service reports that are not rule lists empty the table quietly.
    function test_hostileRuleLists() {
        openScreen()
        var texts = ["null", "not json", "{\"domain\":1}", "[1,\"x\",{\"domain\":5,\"dns_servers\":\"1.1.1.1\"}]", ""]
        for (var i = 0; i < texts.length; ++i) {
            service.reportExtraDnsServersConfiguration(texts[i])
            waitForRendering(item("rulesTable"))
        }
        service.reportExtraDnsServersConfiguration("null")
        compare(item("screenSettings").rulesModel.rowCount(), 0)
    }

    // The retention shows what the service holds; a choice is sent and shown once the service reports it.
    function test_historyRetention() {
        mouseClick(item("menuSettingsBtn"))
        var box = item("historyDaysBox")
        service.reportHistoryDays(7)
        compare(box.currentText, "7 days")
        compare(box.Accessible.name, "Keep the query history")
        service.reportHistoryDays(30)
        compare(box.currentText, "30 days")
        box.currentIndex = 0
        box.activated(0)
        compare(service.sent(), ['setHistorySettings:{"days":0}'])
        compare(box.currentText, "30 days")
        service.reportHistoryDays(0)
        compare(box.currentText, "Off")
    }
}
