import QtQuick 2.15
import QtTest 1.15

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    property var window: null

    function findChild(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        var kids = item.children || []
        for (var i = 0; i < kids.length; ++i) {
            var found = findChild(kids[i], objectName)
            if (found)
                return found
        }
        return null
    }

    function init() {
        qmlWarnings.arm()
        var component = Qt.createComponent("qrc:/src/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        window.destroy()
        window = null
        wait(0)
        var warnings = qmlWarnings.take()
        compare(warnings.length, 0, "QML warnings: " + warnings.join("\n"))
    }

    function test_loads() {
        compare(window.width, 900)
        compare(window.height, 700)
        compare(window.minimumWidth, 900)
        compare(window.maximumHeight, 700)
        var screens = findChild(window.contentItem, "screens")
        compare(screens.state, "start")
    }
}
