import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

// Every screen alone, outside the main window, bound to the real App: it loads without a warning
// and follows the service's protection state through App.state.
Item {
    id: root
    width: 844
    height: 700

    TestCase {
        name: "ScreensAlone"
        when: windowShown

        property var screen: null

        function init() {
            qmlWarnings.arm()
            verify(service.renew(), "no connection to the service")
        }

        function cleanup() {
            if (screen)
                screen.destroy()
            screen = null
            wait(0)
            var warnings = qmlWarnings.take()
            compare(warnings.length, 0, "QML warnings: " + warnings.join("\n"))
        }

        function test_screenAlone_data() {
            return [
                { tag: "start", file: "ScreenStart", follows: true },
                { tag: "filter", file: "ScreenFilter", follows: true },
                { tag: "lists", file: "ScreenLists", follows: false },
                { tag: "activity", file: "ScreenActivity", follows: false },
                { tag: "settings", file: "ScreenSettings", follows: false },
                { tag: "help", file: "ScreenHelp", follows: false },
                { tag: "dev", file: "ScreenDev", follows: false }
            ]
        }

        function test_screenAlone(data) {
            var component = Qt.createComponent("qrc:/src/qml/screens/" + data.file + ".qml")
            compare(component.status, Component.Ready, component.errorString())
            var properties = { width: root.width, height: root.height }
            screen = component.createObject(root, properties)
            verify(screen)
            waitForRendering(screen)
            service.reportIsOn(true)
            if (data.follows)
                compare(screen.state, "on")
            waitForRendering(screen)
            service.reportIsOn(false)
            if (data.follows)
                compare(screen.state, "off")
        }
    }
}
