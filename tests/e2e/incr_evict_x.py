#!/usr/bin/python3
"""A well-behaved INCR reader, and beside it a client that opens many INCR
transfers at once and reads none. The reader takes the announcement and the
first piece; then the other client opens its transfers (all answered); then
the reader deletes the piece, as it would at once, and waits (bounded) for the
next one. Prints one JSON line: how many bytes the reader got, and whether it
got the whole text or was left waiting.

    incr_evict_x.py TRANSFERS   (how many the other client opens)
    incr_evict_x.py --loop SECONDS   (only the other client: 64 transfers
                                      every 20 ms, as a reader runs beside)"""

import json
import sys
import time

from Xlib import X, display

BOUND = 15.0  # seconds the reader waits for one piece; the holder answers in milliseconds


def wait_for(d, pred, bound=BOUND):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        while d.pending_events():
            e = d.next_event()
            if pred(e):
                return e
        time.sleep(0.005)
    return None


def loop(seconds):
    h = display.Display()
    clipboard, utf8 = h.intern_atom("CLIPBOARD"), h.intern_atom("UTF8_STRING")
    w = h.screen().root.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly, visual=X.CopyFromParent)
    props = [h.intern_atom(f"_OTHER_{i}") for i in range(64)]
    end = time.monotonic() + seconds
    first = True
    while time.monotonic() < end:
        for p in props:
            w.convert_selection(clipboard, utf8, p, X.CurrentTime)
        h.sync()
        while h.pending_events():
            h.next_event()
        if first:
            print("bursting", flush=True)
            first = False
        time.sleep(0.02)


def main():
    if sys.argv[1] == "--loop":
        loop(float(sys.argv[2]))
        return
    count = int(sys.argv[1])
    r = display.Display()
    h = display.Display()
    clipboard = r.intern_atom("CLIPBOARD")
    utf8 = r.intern_atom("UTF8_STRING")
    incr = r.intern_atom("INCR")
    prop = r.intern_atom("_READER_PROP")
    w = r.screen().root.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly, visual=X.CopyFromParent)
    w.change_attributes(event_mask=X.PropertyChangeMask)
    w.convert_selection(clipboard, utf8, prop, X.CurrentTime)
    r.flush()
    if not wait_for(r, lambda e: e.type == X.SelectionNotify):
        print(json.dumps({"error": "no answer"}))
        return
    ann = w.get_property(prop, X.AnyPropertyType, 0, 1 << 20, delete=True)
    assert ann and ann.property_type == incr, ann
    total = ann.value[0]
    got = b""

    def new_value(e):
        return e.type == X.PropertyNotify and e.atom == prop and e.state == X.PropertyNewValue

    # First piece.
    if not wait_for(r, new_value):
        print(json.dumps({"error": "no first piece"}))
        return
    piece = w.get_property(prop, X.AnyPropertyType, 0, 1 << 22)  # read, not yet deleted
    got += bytes(piece.value)

    # The other client: `count` transfers on windows of its own, never read.
    hroot = h.screen().root
    hw = hroot.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly, visual=X.CopyFromParent)
    props = [h.intern_atom(f"_OTHER_{i}") for i in range(count)]
    for p in props:
        hw.convert_selection(clipboard, utf8, p, X.CurrentTime)
    h.flush()
    answered = 0
    deadline = time.monotonic() + BOUND
    while answered < count and time.monotonic() < deadline:
        e = h.next_event()
        answered += e.type == X.SelectionNotify

    # The reader goes on: deletes the piece and waits for the next.
    w.delete_property(prop)
    r.flush()
    while True:
        if not wait_for(r, new_value):
            print(json.dumps({"total": total, "got": len(got), "answered": answered, "stalled": True}))
            return
        piece = w.get_property(prop, X.AnyPropertyType, 0, 1 << 22, delete=True)
        if not piece.value:
            break
        got += bytes(piece.value)
    print(json.dumps({"total": total, "got": len(got), "answered": answered, "stalled": False}))


if __name__ == "__main__":
    main()
