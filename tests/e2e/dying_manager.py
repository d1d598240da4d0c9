"""A clipboard manager that dies in the middle of a handover, or one that
refuses it, for the tests.

    dying_manager.py DISPLAY [refuse]

Owns CLIPBOARD_MANAGER on DISPLAY and prints "ready". When a client asks it
to SAVE_TARGETS, it starts saving as a manager does: it converts CLIPBOARD
to UTF8_STRING. Once the first reply has arrived it prints "fetched" with
its length in items (the text's bytes; 1, the announced size, when the text
comes by INCR) and ends at once, never answering the SAVE_TARGETS request
nor taking an INCR transfer further, as a manager that crashes there would.

With `refuse` it answers each SAVE_TARGETS request at once with the property
None, as a manager that will not take the text does, prints "refused" and
goes on running until it is ended."""

import ctypes
import os
import sys

import harness

SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CURRENT_TIME = 0
ANY_PROPERTY_TYPE = 0


class _XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class _XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


def main(display_name, refuse):
    xlib = harness._xlib()
    xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_ulong, ctypes.c_ulong]
    xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                        ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_void_p)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display_name.encode())
    if not connection:
        sys.exit(f"dying_manager: cannot open {display_name}")

    def atom(name):
        return xlib.XInternAtom(connection, name.encode(), 0)

    manager, save_targets, clipboard = atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"), atom("CLIPBOARD")
    utf8, saved = atom("UTF8_STRING"), atom("DYING_MANAGER_TEXT")
    window = xlib.XCreateSimpleWindow(connection, xlib.XDefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0)
    xlib.XSetSelectionOwner(connection, manager, window, CURRENT_TIME)
    if xlib.XGetSelectionOwner(connection, manager) != window:
        sys.exit("dying_manager: could not take CLIPBOARD_MANAGER")
    print("ready", flush=True)
    event = harness._XEvent()
    while True:
        xlib.XNextEvent(connection, ctypes.byref(event))
        if event.type == SELECTION_REQUEST:
            request = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XSelectionRequestEvent))[0]
            if request.selection == manager and request.target == save_targets and refuse:
                answer = harness._XEvent()
                notify = ctypes.cast(ctypes.byref(answer), ctypes.POINTER(_XSelectionEvent))[0]
                notify.type, notify.requestor, notify.selection = SELECTION_NOTIFY, request.requestor, manager
                notify.target, notify.property, notify.time = save_targets, 0, request.time
                xlib.XSendEvent(connection, request.requestor, 0, 0, ctypes.byref(answer))
                xlib.XSync(connection, 0)
                print("refused", flush=True)
            elif request.selection == manager and request.target == save_targets:
                xlib.XConvertSelection(connection, clipboard, utf8, saved, window, request.time)
                xlib.XSync(connection, 0)
        elif event.type == SELECTION_NOTIFY:
            notify = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XSelectionEvent))[0]
            if notify.selection != clipboard or notify.property != saved:
                continue
            kind, size_format = ctypes.c_ulong(), ctypes.c_int()
            items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            xlib.XGetWindowProperty(connection, window, saved, 0, 1 << 20, 1, ANY_PROPERTY_TYPE,
                                    ctypes.byref(kind), ctypes.byref(size_format), ctypes.byref(items),
                                    ctypes.byref(after), ctypes.byref(data))
            if data:
                xlib.XFree(data)
            print("fetched", items.value, flush=True)
            os._exit(0)  # dies here: the SAVE_TARGETS request is never answered


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] == ["refuse"])
