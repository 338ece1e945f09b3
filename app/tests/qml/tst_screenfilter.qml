import QtQuick 2.15
import QtTest 1.15

ScreenTestCase {
    name: "ScreenFilter"

    function init_screen() {
        mouseClick(item("menuFilterBtn"))
        compare(item("screens").state, "filter")
    }

    function tileNames() {
        return findAll(item("regionTiles"), "regionTile").map(function (t) { return t.name }).sort()
    }

    // The grid lays out its tiles on the next polish.
    function compareTiles(expected) {
        tryVerify(function () { return tileNames().join(",") === expected.join(",") }, 2000,
                  "tiles " + tileNames() + " instead of " + expected)
    }

    // Only a click while protection is on writes, and only a changed value.
    function test_switchGuard() {
        init_screen()
        var family = item("familySwitch")
        var media = item("mediaSwitch")
        verify(!family.enabled)
        compare(family.opacity, 0.5)
        mouseClick(family)
        mouseClick(media)
        compare(service.sent(), [])
        verify(!family.checked)

        service.reportIsOn(true)
        verify(family.enabled)
        compare(family.opacity, 1)
        mouseClick(family)
        compare(service.sent(), ['setFilters:{"basic":true,"family":true,"media":false}'])
        verify(family.checked)
        mouseClick(media)
        compare(service.sent(), ['setFilters:{"basic":true,"family":true,"media":false}',
                                 'setFilters:{"basic":true,"family":true,"media":true}'])

        // The switches show the service's values whenever they are reported.
        service.reportFilters(false, true)
        verify(!family.checked)
        verify(media.checked)
        service.reportFilters(true, false)
        verify(family.checked)
        verify(!media.checked)
    }

    function test_tilesAndRegionWindow() {
        init_screen()
        compareTiles([])
        mouseClick(item("addRegionBtn"))
        var regionWindow = windowObject("screenFilterRegions")
        verify(regionWindow.visible)
        waitForRendering(regionWindow.contentItem)

        var boxes = findAll(regionWindow.contentItem, "regionCheckBox")
        compare(boxes.length, 7)
        compare(boxes[3].text, "Europe")
        verify(!boxes[3].checked)
        mouseClick(boxes[3])
        mouseClick(boxes[1])
        verify(boxes[3].checked)
        compareTiles(["Antarctica", "Europe"])

        // A tile's close area unticks the continent in the region window too.
        var closers = findAll(item("regionTiles"), "regionTileClose")
        var europe = closers.filter(function (c) { return c.parent.name === "Europe" })[0]
        mouseClick(europe)
        compareTiles(["Antarctica"])
        verify(!boxes[3].checked)

        // Clicking the same box again ticks it again (the binding survives clicks).
        mouseClick(boxes[3])
        verify(boxes[3].checked)
        compareTiles(["Antarctica", "Europe"])

        // Leave the shared region model as found.
        mouseClick(boxes[3])
        mouseClick(boxes[1])
        compareTiles([])
        regionsModel.onSendNewState()
    }
}
