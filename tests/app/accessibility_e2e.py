#!/usr/bin/env python3
"""The built program read and worked through the AT-SPI bus, as a screen reader does.

Runs inside a session bus of its own (dbus-run-session): starts Xvfb, the accessibility bus and the
program on a catalogue of three pictures, then finds the navigator's ten buttons by name, reads the
current record's Name from the grid's cells and from the label, presses "Next" through the
accessibility action and reads them again.

Arguments: the vimbrola executable, vimbrola-cds, at-spi-bus-launcher, Xvfb, three pictures.
"""

import os
import random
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


def main():
    executable, cds, launcher, xvfb = sys.argv[1:5]
    pictures = [os.path.abspath(p) for p in sys.argv[5:8]]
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
