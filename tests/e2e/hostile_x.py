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
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

FENCE_BOUND = 120.0  # seconds; the holder answers in milliseconds when it is well
MULTIPLE_BOUND = 64  # pairs the holder converts in one MULTIPLE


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
            # Blocks until the next event; the test bounds this whole process too.
            self.note(self.d.next_event())

    def note(self, e):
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
          "incr-stall": incr_stall, "burst": burst}


def main():
    c = Client()
    result = ABUSES[sys.argv[1]](c)
    print(json.dumps(result), flush=True)
    sys.stdin.read()  # stay connected, holding what was left open, until told to go
    c.d.close()


if __name__ == "__main__":
    main()
