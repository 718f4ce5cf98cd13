#!/usr/bin/env python3
"""Runs pellix-gallery --x11 on the X display (under xvfb-run), plays the gallery's script into its
window with xdotool as a user would (a click on the box, three wheel steps over the scroll pane, a
drag of the vertical thumb, a click on the pop-up, a click on the edit, typed text and a BackSpace), and checks
after each step that the window captured with xwd equals the headless gallery's 1x picture of that
step pixel for pixel. Then closes the window as a window manager does and checks that the typed
text reached the edit.

usage: check_gallery_on_x11.py PELLIX_GALLERY WORK_FOLDER
"""

import ctypes
import os
import pathlib
import select
import shutil
import subprocess
import sys
import time

from PIL import Image, ImageChops

WINDOW_TITLE = "Pellix Gallery"
# What the script types after the edit's "Main", as the headless script does.
TYPED = " mix"
WAIT_SECONDS = 30


class Failure(Exception):
    pass


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, timeout=WAIT_SECONDS)


def eventually(what, probe):
    """Polls `probe` until it answers something other than None, for at most WAIT_SECONDS."""
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        answer = probe()
        if answer is not None:
            return answer
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


class Gallery:
    """The gallery on X and the element positions it prints."""

    def __init__(self, program, log):
        self.process = subprocess.Popen([program, "--x11"], stdout=subprocess.PIPE, stderr=log)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.pending = b""
        self.positions = {}

    def read_available(self):
        while select.select([self.process.stdout], [], [], 0)[0]:
            chunk = self.process.stdout.read()
            if not chunk:
                break
            self.pending += chunk
        while b"\n" in self.pending and not self.pending.startswith(b"text "):
            line, self.pending = self.pending.split(b"\n", 1)
            name, x, y = line.decode().split(" ")
            self.positions[name] = (int(x), int(y))

    def position(self, element):
        def probe():
            self.read_available()
            return self.positions.get(element)

        return eventually(f"the gallery to tell where its {element} is", probe)

    def window(self):
        def probe():
            if self.process.poll() is not None:
                raise Failure(f"pellix-gallery --x11 ended with {self.process.returncode}")
            found = subprocess.run(["xdotool", "search", "--name", f"^{WINDOW_TITLE}$"], capture_output=True)
            ids = found.stdout.split()
            return int(ids[0]) if ids else None

        return eventually("the gallery's X window", probe)


def capture(window):
    """The X window's pixels as an RGB image, decoded from xwd's dump."""
    dump = run("xwd", "-silent", "-id", str(window)).stdout
    field = lambda index: int.from_bytes(dump[index * 4:index * 4 + 4], "big")
    header_size, width, height = field(0), field(4), field(5)
    byte_order, bits_per_pixel, bytes_per_line, colours = field(7), field(11), field(12), field(19)
    if bits_per_pixel != 32:
        raise Failure(f"xwd gave {bits_per_pixel} bits a pixel, not 32")
    start = header_size + colours * 12
    raw_mode = "BGRX" if byte_order == 0 else "XRGB"
    pixels = dump[start:start + bytes_per_line * height]
    return Image.frombuffer("RGB", (width, height), pixels, "raw", raw_mode, bytes_per_line, 1)


def expect_picture(window, expected_file, folder):
    expected = Image.open(expected_file).convert("RGB")
    last = {}

    def probe():
        shown = capture(window)
        last["shown"] = shown
        same_size = shown.size == expected.size
        return True if same_size and ImageChops.difference(shown, expected).getbbox() is None else None

    try:
        eventually(f"the X window to show {expected_file.name}", probe)
    except Failure:
        shown = last["shown"]
        actual = folder / expected_file.name.replace(".png", ".x11.png")
        shown.save(actual)
        if shown.size != expected.size:
            raise Failure(f"{actual} is {shown.size}, {expected_file} is {expected.size}")
        difference = ImageChops.difference(shown, expected)
        differing = sum(1 for pixel in difference.getdata() if pixel != (0, 0, 0))
        raise Failure(f"{actual} differs from {expected_file} in {differing} pixels")


def xdotool(*arguments):
    run("xdotool", *[str(argument) for argument in arguments])


def close_as_window_manager(window):
    """Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message, as a window manager's close does."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = xlib.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display to close the window")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def play(gallery, window, pictures, folder):
    """The script's steps, each checked against its picture as it ends."""

    def click(element):
        xdotool("mousemove", "--window", window, *gallery.position(element))
        xdotool("click", 1)

    def wheel():
        xdotool("mousemove", "--window", window, *gallery.position("scroll"))
        for _ in range(3):
            xdotool("click", 5)

    # In one burst, as the script drags within one frame: a drag spread over frames leaves the
    # thumb's anti-aliased ends blended otherwise.
    def drag_thumb():
        x, y = gallery.position("thumb")
        xdotool("mousemove", "--window", window, x, y)
        moves = [argument for by in (20, 40, 60) for argument in ("mousemove", "--window", window, x, y + by)]
        xdotool("mousedown", 1, *moves, "mouseup", 1)

    # One letter too many, taken back with BackSpace.
    def type_text():
        click("edit")
        xdotool("type", "--delay", 20, TYPED + TYPED[-1])
        xdotool("key", "BackSpace")

    steps = [
        ("window-1-opened", lambda: None),
        ("window-2-clicked", lambda: click("box")),
        ("window-3-wheeled", wheel),
        ("window-4-thumb-dragged", drag_thumb),
        ("window-5-popup-chosen", lambda: click("popup")),
        ("window-6-typed", type_text),
    ]
    for name, step in steps:
        step()
        expect_picture(window, pictures / f"{name}-1x.png", folder)
        print(f"{name}: the X window shows the headless picture", flush=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    missing = [tool for tool in ("xdotool", "xwd") if shutil.which(tool) is None]
    if missing or "DISPLAY" not in os.environ:
        print(f"needs an X display (xvfb-run) and {', '.join(missing) or 'xdotool and xwd'}: install the "
              "packages xvfb, xauth, xdotool and x11-apps", file=sys.stderr)
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    pictures = folder / "headless"
    run(program, str(pictures))

    with open(folder / "gallery-x11.log", "wb") as log:
        gallery = Gallery(program, log)
        try:
            window = gallery.window()
            gallery.position("box")
            play(gallery, window, pictures, folder)
            close_as_window_manager(window)
            output, _ = gallery.process.communicate(timeout=WAIT_SECONDS)
        except (Failure, subprocess.SubprocessError) as error:
            gallery.process.kill()
            gallery.process.wait()
            print(f"FAILED: {error}", file=sys.stderr)
            return 1
    if gallery.process.returncode != 0:
        print(f"FAILED: pellix-gallery --x11 ended with {gallery.process.returncode}", file=sys.stderr)
        return 1
    texts = [line[5:] for line in (gallery.pending + output).decode().splitlines() if line.startswith("text ")]
    if texts != ["Main" + TYPED]:
        print(f"FAILED: the edit's text was told as {texts}, not {'Main' + TYPED!r}", file=sys.stderr)
        return 1
    print("the window closed with the typed text in its edit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
