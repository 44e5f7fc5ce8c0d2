#!/usr/bin/python3
# Asks an X window to close, as a window manager's close button does: a
# WM_PROTOCOLS client message with WM_DELETE_WINDOW. Xvfb has no window
# manager, and xdotool has no way to send this message.
#   close_window.py WINDOW-ID
import sys

from Xlib import X, display
from Xlib.protocol import event


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: close_window.py WINDOW-ID")
    d = display.Display()
    window = d.create_resource_object("window", int(sys.argv[1], 0))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    if delete not in (window.get_wm_protocols() or []):
        sys.exit("the window does not take WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    # A round trip, not a flush: closing the connection right after a flush
    # now and then loses the message.
    d.sync()
    d.close()


if __name__ == "__main__":
    main()
