#!/usr/bin/python3
"""A hostile X client for the clipboard holder: it sends one kind of malformed
or abusive request to whoever owns CLIPBOARD, waits until the owner has dealt
with all of it, prints what it saw as one JSON line, and then stays connected
(with whatever it left open, such as INCR transfers it never reads) until its
standard input closes.

    hostile_x.py ABUSE        (ABUSE: one of the names in ABUSES below)

Needs python-xlib (Debian's python3-xlib), so it runs under the system's
/usr/bin/python3. The owner has dealt with everything sent before a request
once it has answered that request: each abuse ends with a TARGETS request on
a property of its own, the fence, and waits for its answer (bounded)."""

import json
import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

FENCE_BOUND = 120.0  # seconds; the holder answers in milliseconds when it is well
MULTIPLE_BOUND = 64  # pairs the holder converts in one MULTIPLE
PIECE_BOUND = 30.0  # seconds for one INCR piece; the holder sends it in milliseconds
BUSY_BOUND = 300.0  # seconds an abuse that goes on keeps going at most


class Client:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom
        self.clipboard = self.atom("CLIPBOARD")
        self.multiple = self.atom("MULTIPLE")
        self.atom_pair = self.atom("ATOM_PAIR")
        self.targets = self.atom("TARGETS")
        self.utf8 = self.atom("UTF8_STRING")
        self.incr = self.atom("INCR")
        owner = self.d.get_selection_owner(self.clipboard)
        if owner == X.NONE:
            raise SystemExit("hostile_x: nobody owns CLIPBOARD")
        self.owner = owner
        self.notifies = {}  # (requestor, property) -> property named by the answer (0: refused)
        self.new_values = {}  # (window, property) -> how many PropertyNotify NewValue came
        self.others = []  # further connections, kept open with the rest
        self.serial = 0

    def window(self):
        return self.root.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly, visual=X.CopyFromParent)

    def fresh_property(self, prefix="_HOSTILE"):
        self.serial += 1
        return self.atom(f"{prefix}_{self.serial}")

    def take_events(self, until=None, bound=FENCE_BOUND):
        """Reads events until until() holds, or (until=None) until none is pending."""
        deadline = time.monotonic() + bound
        while True:
            while self.d.pending_events():
                self.note(self.d.next_event())
            if until is None or until():
                return
            if time.monotonic() > deadline:
                raise SystemExit("hostile_x: the owner did not answer within the bound")
            select.select([self.d], [], [], max(0.0, deadline - time.monotonic()))

    def note(self, e):
        if e.type == X.PropertyNotify and e.state == X.PropertyNewValue:
            key = (e.window.id, e.atom)
            self.new_values[key] = self.new_values.get(key, 0) + 1
        if e.type == X.SelectionNotify:
            self.notifies[(e.requestor.id, e.property or 0)] = e.property
            self.notifies.setdefault(("target", e.requestor.id, e.target), []).append(e.property)

    def fence(self):
        """Waits until the owner has answered a TARGETS request sent after everything else."""
        w = self.window()
        prop = self.fresh_property("_HOSTILE_FENCE")
        w.convert_selection(self.clipboard, self.targets, prop, X.CurrentTime)
        self.d.flush()
        self.take_events(lambda: (w.id, prop) in self.notifies)
        answered = self.notifies[(w.id, prop)] == prop
        w.destroy()
        self.d.sync()
        return answered

    def ask(self, w, target, prop):
        w.convert_selection(self.clipboard, target, prop, X.CurrentTime)

    def answers(self, w, target):
        return self.notifies.get(("target", w.id, target), [])

    def send_request(self, requestor_id, target, prop, time_=X.CurrentTime):
        """A SelectionRequest sent straight to the owner: any atom, any window id."""
        owner = self.d.create_resource_object("window", self.owner)
        req = event.SelectionRequest(time=time_, owner=self.owner, requestor=requestor_id,
                                     selection=self.clipboard, target=target, property=prop)
        owner.send_event(req, event_mask=0, propagate=False)


def unknown_targets(c):
    w = c.window()
    names = ["X-HOSTILE-NO-SUCH-TARGET", "image/png", "text/uri-list", "H" * 60000]
    targets = [c.atom(n) for n in names] + [Xatom.PIXMAP, Xatom.WINDOW, c.incr, c.atom_pair]
    for t in targets:
        c.ask(w, t, c.fresh_property())
    # Atoms that were never interned, and the largest atom and window values.
    for t, p in [(0x1FFFFFFF, 0x1FFFFFFE), (0xFFFFFFFF, 0xFFFFFFFF), (c.utf8, 0xFFFFFFF0), (0x1FFFFFFF, 0)]:
        c.send_request(w.id, t, p)
    c.d.flush()
    c.take_events(lambda: all(c.answers(w, t) for t in targets))
    refused = sum(1 for t in targets if c.answers(w, t) == [0])
    return {"asked": len(targets), "refused": refused, "fence": c.fence()}


def multiple(c):
    w = c.window()
    utf8_prop = c.fresh_property()
    odd_prop = c.fresh_property()
    cases = {
        # An odd count: the last atom has no partner.
        "odd": [c.utf8, utf8_prop, c.targets],
        # Pairs whose property is None, MULTIPLE within MULTIPLE, the MULTIPLE property itself as target.
        "dangling": [c.utf8, X.NONE, c.multiple, c.fresh_property(), c.targets, 0xFFFFFFFF],
        "over the bound": [c.utf8, c.fresh_property()] * (MULTIPLE_BOUND + 1),
        # As large as one core request carries.
        "huge": [c.targets, c.fresh_property()] * 30000,
        "empty": [],
    }
    results = {}
    props = {}
    for name, atoms in cases.items():
        prop = odd_prop if name == "odd" else c.fresh_property()
        props[name] = prop
        w.change_property(prop, c.atom_pair, 32, atoms)
        c.ask(w, c.multiple, prop)
    # The wrong type, the wrong format, a property that was deleted, and none at all.
    for name, kind, fmt in [("type ATOM", Xatom.ATOM, 32), ("format 8", c.atom_pair, 8)]:
        prop = c.fresh_property()
        props[name] = prop
        w.change_property(prop, kind, fmt, b"\x01\x02\x03\x04\x05\x06\x07\x08" if fmt == 8 else [c.utf8, prop])
        c.ask(w, c.multiple, prop)
    deleted = c.fresh_property()
    props["deleted"] = deleted
    w.change_property(deleted, c.atom_pair, 32, [c.utf8, c.fresh_property()])
    w.delete_property(deleted)
    c.ask(w, c.multiple, deleted)
    c.send_request(w.id, c.multiple, X.NONE)
    c.d.flush()
    c.take_events(lambda: len(c.answers(w, c.multiple)) >= len(props) + 1)
    for name, prop in props.items():
        results[name] = "converted" if c.notifies.get((w.id, prop)) == prop else "refused"
    pairs = w.get_full_property(odd_prop, c.atom_pair)
    results["odd pairs back"] = list(pairs.value) if pairs else None
    results["odd first converted"] = bool(pairs and list(pairs.value)[:2] == [c.utf8, utf8_prop] and
                                          w.get_full_property(utf8_prop, X.AnyPropertyType) is not None)
    results["fence"] = c.fence()
    return results


def vanished(c):
    """Requests from windows that are gone before the owner answers, and for
    properties deleted under it."""
    for target in (c.utf8, c.targets, c.multiple):
        w = c.window()
        prop = c.fresh_property()
        if target == c.multiple:
            w.change_property(prop, c.atom_pair, 32, [c.utf8, c.fresh_property()])
        c.ask(w, target, prop)
        w.destroy()
    # Window ids nobody holds: far in our own range, another client's range, the largest.
    for wid in (c.root.id + 0x12345, 0x1FFFFFFF, 0xFFFFFFFF):
        c.send_request(wid, c.utf8, c.fresh_property())
        c.send_request(wid, c.multiple, c.fresh_property())
    # An answer whose property is deleted at once, then deleted again and again:
    # PropertyNotify for transfers that never were (or that ended).
    w = c.window()
    w.change_attributes(event_mask=X.PropertyChangeMask)
    prop = c.fresh_property()
    c.ask(w, c.utf8, prop)
    c.d.flush()
    c.take_events(lambda: c.answers(w, c.utf8))
    for _ in range(50):
        w.delete_property(prop)
        w.change_property(prop, c.utf8, 8, b"x")
    w.delete_property(prop)
    # An INCR transfer (for a long text) whose window goes away half way.
    w2 = c.window()
    w2.change_attributes(event_mask=X.PropertyChangeMask)
    prop2 = c.fresh_property()
    c.ask(w2, c.utf8, prop2)
    c.d.flush()
    c.take_events(lambda: c.answers(w2, c.utf8))
    reply = w2.get_property(prop2, X.AnyPropertyType, 0, 1)
    incr = bool(reply and reply.property_type == c.incr)
    w2.delete_property(prop2)
    w2.destroy()
    c.d.sync()
    return {"incr started": incr, "fence": c.fence()}


def incr_stall(c):
    """Starts INCR transfers on many windows and properties and never takes a piece."""
    started = 0
    windows = []
    for i in range(20):
        w = c.window()
        windows.append(w)
        props = [c.fresh_property() for _ in range(5)]
        for p in props:
            c.ask(w, c.utf8, p)
        c.d.flush()
        c.take_events(lambda: len(c.answers(w, c.utf8)) == len(props))
        for p in props:
            r = w.get_property(p, X.AnyPropertyType, 0, 1)
            started += bool(r and r.property_type == c.incr)
    return {"incr started": started, "fence": c.fence()}


def incr_left(c):
    """Starts one INCR transfer, never takes a piece, and names its window."""
    w = c.window()
    p = c.fresh_property()
    c.ask(w, c.utf8, p)
    c.d.flush()
    c.take_events(lambda: len(c.answers(w, c.utf8)) == 1)
    r = w.get_property(p, X.AnyPropertyType, 0, 1)
    return {"window": w.id, "incr started": bool(r and r.property_type == c.incr), "fence": c.fence()}


def next_piece(c, w, prop):
    """Deletes what is in prop (asking for the next INCR piece) and returns the piece that comes."""
    seen = c.new_values.get((w.id, prop), 0)
    w.delete_property(prop)
    c.d.flush()
    c.take_events(lambda: c.new_values.get((w.id, prop), 0) > seen, bound=PIECE_BOUND)
    piece = w.get_property(prop, X.AnyPropertyType, 0, 1 << 22)
    return bytes(piece.value) if piece else b""


def incr_reader(c):
    """A window asking for the text, watching its property; the first reply, or None when it is not INCR."""
    w = c.window()
    w.change_attributes(event_mask=X.PropertyChangeMask)
    prop = c.fresh_property()
    c.ask(w, c.utf8, prop)
    c.d.flush()
    c.take_events(lambda: c.answers(w, c.utf8))
    reply = w.get_property(prop, X.AnyPropertyType, 0, 1)
    return w, prop, reply if reply and reply.property_type == c.incr else None


def burst_beside_reader(c):
    """A reader takes the first piece of an INCR transfer; then another client
    opens many transfers at once and reads none; then the reader goes on."""
    w, prop, announced = incr_reader(c)
    if not announced:
        return {"reader": "no INCR", "fence": c.fence()}
    got = next_piece(c, w, prop)
    other = display.Display()
    c.others.append(other)
    ow = other.screen().root.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly, visual=X.CopyFromParent)
    for i in range(64):
        ow.convert_selection(c.clipboard, c.utf8, other.intern_atom(f"_HOSTILE_BURST_{i}"), X.CurrentTime)
    other.flush()
    answered = 0
    deadline = time.monotonic() + FENCE_BOUND
    while answered < 64 and time.monotonic() < deadline:
        answered += other.next_event().type == X.SelectionNotify
    while True:
        piece = next_piece(c, w, prop)
        if not piece:
            break
        got += piece
    return {"reader": "whole" if len(got) == announced.value[0] else f"{len(got)} of {announced.value[0]} bytes",
            "burst answered": answered, "fence": c.fence()}


def incr_reading(c):
    """Opens many INCR transfers and takes the first piece of each, never the next."""
    started = pieces = refused = 0
    for _ in range(64):
        w, prop, announced = incr_reader(c)
        started += bool(announced)
        if c.answers(w, c.utf8)[-1] != prop:
            refused += 1
        elif announced:
            pieces += bool(next_piece(c, w, prop))
    return {"incr started": started, "first pieces": pieces, "refused": refused, "fence": c.fence()}


def burst_loop(c):
    """Many transfers at once, none read, over and over for as long as the
    client stays (the bursts go on after its result line)."""
    w = c.window()
    props = [c.fresh_property() for _ in range(64)]

    def burst():
        for p in props:
            c.ask(w, c.utf8, p)
        c.d.sync()
        c.take_events()
        time.sleep(0.02)

    burst()
    return {"fence": c.fence(), "_busy": burst}


def burst(c):
    """Thousands of requests as fast as the connection takes them, without reading an answer."""
    w = c.window()
    mprop = c.fresh_property()
    w.change_property(mprop, c.atom_pair, 32, [c.utf8, c.fresh_property(), c.targets, c.fresh_property()])
    props = [c.fresh_property() for _ in range(200)]
    unknown = c.atom("X-HOSTILE-BURST")
    owner = c.d.create_resource_object("window", c.owner)
    sent = 0
    for i in range(6000):
        kind = i % 6
        if kind == 0:
            c.ask(w, c.utf8, props[i % len(props)])
        elif kind == 1:
            c.ask(w, c.targets, props[i % len(props)])
        elif kind == 2:
            c.ask(w, c.multiple, mprop)
        elif kind == 3:
            c.ask(w, unknown, props[i % len(props)])
        elif kind == 4:
            c.send_request(0x1FFFFFFF - i, c.utf8, props[i % len(props)])
        else:
            # A SelectionClear anybody can send: it must not end the holder.
            owner.send_event(event.SelectionClear(time=X.CurrentTime, window=c.owner, atom=c.clipboard),
                             event_mask=0, propagate=False)
        sent += 1
    c.d.flush()
    return {"sent": sent, "fence": c.fence()}


ABUSES = {"unknown-targets": unknown_targets, "multiple": multiple, "vanished": vanished,
          "incr-stall": incr_stall, "incr-left": incr_left, "burst": burst, "burst-beside-reader": burst_beside_reader,
          "incr-reading": incr_reading, "burst-loop": burst_loop}


def main():
    c = Client()
    result = ABUSES[sys.argv[1]](c)
    busy = result.pop("_busy", None)
    print(json.dumps(result), flush=True)
    if busy:  # goes on until told to go, within a bound
        deadline = time.monotonic() + BUSY_BOUND
        while not select.select([sys.stdin], [], [], 0)[0] and time.monotonic() < deadline:
            busy()
    sys.stdin.read()  # stay connected, holding what was left open, until told to go
    c.d.close()


if __name__ == "__main__":
    main()
