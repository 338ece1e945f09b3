import QtQuick 2.15
import QtTest 1.15
import com.design.workflow 1.0

// A test case with a fresh App and main window per test function. The App's
// communicator talks to the in-process service ("service"), which the test
// scripts; a test fails on any warning raised while it ran.
TestCase {
    id: testCase

    property var window: null
    property var sc: null

    when: windowShown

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
        var found = findChild(window.contentItem, objectName)
        verify(found, "no item named " + objectName)
        return found
    }

    // An object declared in main.qml that is not an item (a window, the tray).
    function windowObject(objectName) {
        var objects = window.contentItem.data
        for (var i = 0; i < objects.length; ++i) {
            if (objects[i].objectName === objectName)
                return objects[i]
        }
        fail("no object named " + objectName)
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function init() {
        qmlWarnings.arm()
        verify(service.renew(), "no connection to the service")
        var component = Qt.createComponent("qrc:/src/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        waitForRendering(window.contentItem)
        sc = App.communicator
        verify(sc)
    }

    function cleanup() {
        window.destroy()
        window = null
        sc = null
        wait(0)
        var warnings = qmlWarnings.take()
        compare(warnings.length, 0, "QML warnings: " + warnings.join("\n"))
    }
}
