"""Reading and driving a Qt application through its accessibility tree (AT-SPI), the way a
screen reader does, plus the keyboard and mouse events a person makes (xdotool).

The AT-SPI library reads DBUS_SESSION_BUS_ADDRESS once, when it is first loaded, so
`Accessibility(desktop)` must be made before anything else in the process touches
pyatspi. Every lookup is bounded in time and reads the tree afresh (no cache): Qt does
not announce every change of a QML item's name, so a cached name could be stale.
"""

import os
import time

from desktop import DesktopError, wait_until


class UiError(AssertionError):
    pass


class Accessibility:
    def __init__(self, desktop):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus_address
        os.environ["DISPLAY"] = desktop.display
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: E402
        import pyatspi  # noqa: E402
        self.Atspi = Atspi
        self.pyatspi = pyatspi
        self.desktop = desktop
        # Starts the registry daemon now, so applications started later find it.
        self.pyatspi.Registry.getDesktop(0).childCount  # noqa: B018

    # -- applications ------------------------------------------------------------------
    def applications(self):
        root = self.pyatspi.Registry.getDesktop(0)
        apps = []
        for i in range(root.childCount):
            app = root.getChildAtIndex(i)
            if app is not None:
                apps.append(app)
        return apps

    def application(self, pid, timeout=20):
        """The accessible application of process pid, once it shows a window."""
        def found():
            for app in self.applications():
                try:
                    if app.get_process_id() == pid and app.childCount > 0:
                        return app
                except Exception:  # an application that just went away
                    continue
            return None
        try:
            return wait_until(f"the accessible application of process {pid}", found, timeout, 0.2)
        except DesktopError as e:
            raise UiError(str(e)) from None

    # -- nodes ---------------------------------------------------------------------------
    def nodes(self, root, max_depth=60):
        """Every node under root (root included), depth first, read without the cache."""
        self.Atspi.Accessible.clear_cache(root)
        stack = [(root, 0)]
        while stack:
            node, depth = stack.pop()
            yield node
            if depth >= max_depth:
                continue
            try:
                count = node.childCount
            except Exception:
                continue
            for i in range(count - 1, -1, -1):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    continue
                if child is not None:
                    stack.append((child, depth + 1))

    def find_all(self, root, name=None, role=None, showing=None):
        """Nodes whose name equals `name` (or satisfies it, if callable), whose role name
        equals `role`, and that are (not) showing on screen."""
        out = []
        for node in self.nodes(root):
            try:
                if role is not None and node.getRoleName() != role:
                    continue
                if name is not None:
                    node_name = node.name or ""
                    if callable(name):
                        if not name(node_name):
                            continue
                    elif node_name != name:
                        continue
                if showing is not None and self.is_showing(node) != showing:
                    continue
            except Exception:
                continue
            out.append(node)
        return out

    def find(self, root, name=None, role=None, showing=True, timeout=10):
        """The first matching node, waiting up to timeout seconds for it. root may be a
        callable giving the root anew at each look (an application's accessible object can go
        stale while its windows change)."""
        def current_root():
            return root() if callable(root) else root

        def first():
            hits = self.find_all(current_root(), name, role, showing)
            return hits[0] if hits else None
        try:
            return wait_until(f"an accessible {role or 'node'} named {name!r}", first, timeout, 0.2)
        except DesktopError as e:
            raise UiError(f"{e}\n{self.dump(current_root(), showing_only=False)}") from None

    def wait_for(self, what, predicate, timeout=10):
        try:
            return wait_until(what, predicate, timeout, 0.2)
        except DesktopError as e:
            raise UiError(str(e)) from None

    def dump(self, root, showing_only=True, limit=400):
        """The tree as indented text (role 'name' [actions]), for failure messages."""
        lines = []

        def walk(node, depth):
            if len(lines) >= limit:
                return
            try:
                if showing_only and depth > 1 and not self.is_showing(node):
                    return
                lines.append("  " * depth + f"{node.getRoleName()} {node.name!r} {self.actions(node)}")
                for i in range(node.childCount):
                    child = node.getChildAtIndex(i)
                    if child is not None:
                        walk(child, depth + 1)
            except Exception:
                return
        self.Atspi.Accessible.clear_cache(root)
        walk(root, 0)
        return "\n".join(lines)

    # -- state and actions ------------------------------------------------------------
    def states(self, node):
        return node.getState()

    def is_showing(self, node):
        return node.getState().contains(self.pyatspi.STATE_SHOWING)

    def is_checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)

    def is_enabled(self, node):
        return node.getState().contains(self.pyatspi.STATE_ENABLED)

    def actions(self, node):
        try:
            action = node.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    def act(self, node, *names):
        """Runs the first of the named actions the node offers (e.g. "Press", "Toggle")."""
        offered = self.actions(node)
        for wanted in names or ("Press", "Toggle"):
            if wanted in offered:
                node.queryAction().doAction(offered.index(wanted))
                return
        raise UiError(f"{node.getRoleName()} {node.name!r} offers {offered}, not {names}")

    def press(self, node):
        """A button's press, a switch's or check box's toggle."""
        if node.getRoleName() in ("check box", "toggle button", "radio button"):
            self.act(node, "Toggle", "Press")
        else:
            self.act(node, "Press", "Toggle")

    def text(self, node):
        """The node's text contents, or its name when it has no text interface."""
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return node.name or ""

    def extents(self, node):
        """(x, y, width, height) on the screen."""
        box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    # -- input events -------------------------------------------------------------------
    def click(self, node, button=1):
        """A mouse click in the middle of the node."""
        x, y, w, h = self.extents(node)
        self.desktop.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.desktop.xdotool("click", str(button))

    def type_into(self, node, text, finish="Tab"):
        """Focuses a text field with a click, selects what it holds, types text as key
        presses (so the field's validator sees each one) and leaves it with `finish`."""
        self.click(node)
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        self.desktop.xdotool("type", "--delay", "20", text)
        if finish:
            self.desktop.xdotool("key", finish)
