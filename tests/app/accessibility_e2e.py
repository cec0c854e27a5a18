#!/usr/bin/env python3
"""The built program read and worked through the AT-SPI bus, as a screen reader does.

Runs inside a session bus of its own (dbus-run-session): starts Xvfb, the accessibility bus and the
program on a catalogue of three pictures, then finds the navigator's ten buttons by name, reads the
current record's Name from the grid's cells and from the label, presses "Next" through the
accessibility action and reads them again. Then it rests the pointer on each button through XTest
and waits for a tool tip naming it, both on the bus and as a shown X tool tip window (xprop).

Arguments: the vimbrola executable, vimbrola-cds, at-spi-bus-launcher, Xvfb, xprop, xwininfo, three
pictures.
"""

import ctypes
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

BUTTONS = ["First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"]


def wait_for(what, probe, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def start_display(xvfb):
    """An X server on a free display well above the ones that servers searching from 0 take.

    It does not reset when its last client leaves: the accessibility bus launcher connects only to
    publish the bus on the root window, and a reset as it leaves would close the program's
    connection if that came in the meantime, and drop the bus's address with the root's properties.
    """
    for number in random.sample(range(200, 1000), 50):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        read_end, write_end = os.pipe()
        server = subprocess.Popen([xvfb, f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                   "-noreset", "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reported:
            if reported.readline().strip() == str(number):
                return server, f":{number}"
        server.wait()
    raise AssertionError("no free X display")


class Pointer:
    """The pointer moved as a user moves it, through the XTest extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError("cannot open " + display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def shown_tool_tip_windows(xprop, xwininfo):
    """The top-level X windows that are mapped, override-redirect and typed as tool tips."""
    tree = subprocess.run([xwininfo, "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.MULTILINE):
        info = subprocess.run([xwininfo, "-id", window], capture_output=True, text=True).stdout
        if "Map State: IsViewable" not in info or "Override Redirect State: yes" not in info:
            continue
        kind = subprocess.run([xprop, "-id", window, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_TOOLTIP" in kind:
            found.append(window)
    return found


def main():
    executable, cds, launcher, xvfb, xprop, xwininfo = sys.argv[1:7]
    pictures = [os.path.abspath(p) for p in sys.argv[7:10]]
    children = []
    directory = tempfile.mkdtemp()
    try:
        program = os.path.join(directory, "vimbrola")
        shutil.copy(executable, program)
        catalogue = os.path.join(directory, "Immagini.cds")
        open(catalogue, "wb").close()
        subprocess.run([cds, "add", catalogue] + pictures, check=True)

        server, display = start_display(xvfb)
        children.append(server)
        os.environ["DISPLAY"] = display
        children.append(subprocess.Popen([launcher, "--launch-immediately"]))
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        vimbrola = subprocess.Popen([program], env=environment, cwd=tempfile.gettempdir())
        children.append(vimbrola)

        import pyatspi

        def main_window():
            if vimbrola.poll() is not None:
                raise AssertionError(f"the program ended with {vimbrola.returncode} before its window was read")
            desktop = pyatspi.Registry.getDesktop(0)
            for application in desktop:
                for window in application or []:
                    if window is not None and window.name == "Vimbrola":
                        return window
            return None

        window = wait_for("the window on the accessibility bus", main_window)

        def descendants(role):
            return pyatspi.utils.findAllDescendants(window, lambda node: node.getRole() == role)

        buttons = {button.name: button for button in descendants(pyatspi.ROLE_PUSH_BUTTON)}
        for name in BUTTONS:
            if name not in buttons:
                raise AssertionError(f"no button named {name!r} among {sorted(buttons)}")
        expect(buttons["First"].getState().contains(pyatspi.STATE_ENABLED), False, "First enabled on record 1")
        expect(buttons["Next"].getState().contains(pyatspi.STATE_ENABLED), True, "Next enabled on record 1")

        table = descendants(pyatspi.ROLE_TABLE)[0].queryTable()
        headers = [table.getColumnHeader(column).name for column in range(table.nColumns)]
        expect(headers, ["Image", "Name", "Size"], "column headers")
        expect(table.nRows, 3, "rows")
        labels = {label.description: label for label in descendants(pyatspi.ROLE_LABEL)}

        def current_name():
            rows = table.getSelectedRows()
            cell = table.getAccessibleAt(rows[0], headers.index("Name")) if len(rows) == 1 else None
            label = labels["Name"]
            label.clearCache()
            return cell.name if cell is not None else None, label.name

        expect(current_name(), (pictures[0], pictures[0]), "Name of record 1 in the grid and the label")

        action = buttons["Next"].queryAction()
        names = [action.getName(index) for index in range(action.nActions)]
        action.doAction(names.index("Press"))
        wait_for("record 2 after Next", lambda: current_name() == (pictures[1], pictures[1]))
        expect(table.getSelectedRows(), [1], "selected rows after Next")
        print("accessibility: ten buttons found, Next pressed, Name read from the grid and the label")

        # A tool tip is a top level of the application of its own; the cache is dropped before each
        # look so that a tip shown or changed since is seen.
        application = window.getApplication()

        def tool_tip():
            application.clearCache()
            for top in application:
                if top is None or top.getRole() != pyatspi.ROLE_TOOL_TIP:
                    continue
                top.clearCache()
                if top.getState().contains(pyatspi.STATE_SHOWING):
                    return top.name or "?"
            return None

        pointer = Pointer(display)
        try:
            for name in BUTTONS:
                x, y, width, height = buttons[name].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                pointer.move(x + width // 2, y + height // 2)
                wait_for(f"the tool tip {name!r}", lambda: tool_tip() == name)
                wait_for(f"the tool tip window of {name!r}", lambda: len(shown_tool_tip_windows(xprop, xwininfo)) == 1)
            # Off the buttons, on the grid, the tip goes.
            x, y, width, height = descendants(pyatspi.ROLE_TABLE)[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            pointer.move(x + width // 2, y + height // 2)
            wait_for("the tool tip to hide", lambda: tool_tip() is None and not shown_tool_tip_windows(xprop, xwininfo))
        finally:
            pointer.close()
        print("tool tips: each of the ten buttons named by its tip under the pointer, the tip gone off them")
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
