"""The Linux clipboard holder against hostile X clients. copy stamps a text and
ends, leaving its holder serving CLIPBOARD; then a hostile client
(hostile_x.py, python-xlib) sends one kind of malformed or abusive request
after another. After each, while that client is still connected with what it
left open, a well-behaved reader (xclip) must get the whole text, the holder
must still run, and its memory must stay within a bound.

This process makes itself a child subreaper, so the holder is reparented to
it once copy has ended and can be watched and reaped here."""

import ctypes
import json
import os
import pathlib
import select
import signal
import subprocess
import sys
import unittest

import harness

COPY = harness.LINUX_BIN / "copy"
HOSTILE = pathlib.Path(__file__).resolve().parent / "hostile_x.py"
PR_SET_CHILD_SUBREAPER = 36
# Generous bounds for a shared, noisy machine: a holder that is well answers
# within milliseconds; one that hangs or leaks misses these by far.
READER_BOUND = 60
ABUSE_BOUND = 180
# What the holder's resident memory may grow by over the whole table: the
# text's bytes are shared by every transfer, so abuse costs bookkeeping only.
RSS_GROWTH_BOUND_KB = 8 * 1024

SHORT_TEXT = "  日本語のテキスト ,;@ \"q\" \\ 全角ＡＢＣ  "
# Beyond one core request (256 KB) as UTF-8, so every paste goes by INCR.
LONG_TEXT = ("長い日本語のテキスト。" * 10000)[:100000]

libc = ctypes.CDLL(None, use_errno=True)


def xlib_python():
    """The first interpreter with python-xlib: this one, else the system's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import Xlib"], capture_output=True).returncode == 0:
            return candidate
    return None


# Each abuse, what the hostile client must have seen for it (for the short and
# the long text), and its name in hostile_x.py.
def expect_unknown_targets(test, result, long):
    test.assertEqual(result["refused"], result["asked"], "an unknown target was answered as converted")


def expect_multiple(test, result, long):
    for case in ("odd", "dangling"):
        test.assertEqual(result[case], "converted", case)
    for case in ("over the bound", "huge", "type ATOM", "format 8", "deleted"):
        test.assertEqual(result[case], "refused", case)
    test.assertTrue(result["odd first converted"], result["odd pairs back"])


def expect_vanished(test, result, long):
    test.assertEqual(result["incr started"], long)


def expect_incr_stall(test, result, long):
    # Beyond the holder's bound of transfers at once, the idlest ones make room.
    test.assertEqual(result["incr started"], 100 if long else 0)


def expect_burst(test, result, long):
    test.assertEqual(result["sent"], 6000)


def expect_burst_beside_reader(test, result, long):
    # Another client's transfers push out only its own: the reader mid-transfer gets it all.
    if long:
        test.assertEqual((result["reader"], result["burst answered"]), ("whole", 64))
    else:
        test.assertEqual(result["reader"], "no INCR")


def expect_incr_reading(test, result, long):
    # One client has at most 16 transfers; with all of them under way, its next ones are refused
    # (the table's xclip beside it must still get the text).
    if long:
        test.assertEqual(result["incr started"], result["first pieces"])
        test.assertEqual(result["first pieces"] + result["refused"], 64)
        test.assertLessEqual(result["first pieces"], 16)
        test.assertGreater(result["first pieces"], 0)
    else:
        test.assertEqual((result["incr started"], result["refused"]), (0, 0))


ABUSES = [
    ("unknown-targets", expect_unknown_targets),
    ("multiple", expect_multiple),
    ("vanished", expect_vanished),
    ("incr-stall", expect_incr_stall),
    ("burst", expect_burst),
    ("burst-beside-reader", expect_burst_beside_reader),
    ("incr-reading", expect_incr_reading),
]


class HolderHostileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "xclip")
        if not COPY.exists():
            raise unittest.SkipTest(f"{COPY} is not built (cmake --build --preset linux)")
        cls.python = xlib_python()
        if not cls.python:
            raise RuntimeError("no python3 with python-xlib (python3-xlib; run scripts/install-deps)")
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    def setUp(self):
        self.display = harness.Display(window_manager=False).__enter__()
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            if client.poll() is None:
                client.kill()
            client.wait(10)
        self.display.__exit__(None, None, None)
        # With the display gone the holder ends; nothing may stay behind.
        left = harness.reap_children(timeout=10)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)
        self.assertEqual(left, [], "processes still running after the display ended")

    def start_holder(self, text):
        """Runs copy to its end; returns the pid of the holder it leaves serving `text`."""
        harness.write_record(self.display.env["XDG_CONFIG_HOME"], text)
        copy = self.display.start([str(COPY)])
        harness.wait_until(lambda: harness.process_ended(copy), 30, "copy to end")
        self.assertEqual(copy.returncode, 0)
        holders = [pid for pid, (name, parent, state) in harness.process_table().items()
                   if name == "tamsel-holder" and parent == os.getpid() and state != "Z"]
        self.assertEqual(len(holders), 1, "copy leaves one holder behind")
        return holders[0]

    def read_whole_text(self):
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                             env=self.display.env, capture_output=True, timeout=READER_BOUND)
        self.assertEqual(out.returncode, 0, f"xclip: {out.stderr!r}")
        return out.stdout.decode("utf-8")

    def alive(self, pid):
        return harness.process_table().get(pid, ("", 0, "Z"))[2] != "Z"

    def start_abuse(self, name):
        """Starts the hostile client; returns it and what it saw, once the holder has dealt with it all."""
        client = subprocess.Popen([self.python, str(HOSTILE), name], env=self.display.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        self.clients.append(client)
        ready, _, _ = select.select([client.stdout], [], [], ABUSE_BOUND)
        line = client.stdout.readline() if ready else b""
        if not line:
            client.kill()
            _, err = client.communicate(timeout=10)
            self.fail(f"hostile client {name} gave no result within {ABUSE_BOUND} s: {err.decode()!r}")
        return client, json.loads(line)

    def end_abuse(self, client):
        client.stdin.close()
        client.wait(20)
        err = client.stderr.read().decode()
        client.stdout.close()
        client.stderr.close()
        self.assertEqual(client.returncode, 0, err)

    def run_table(self, text, long):
        holder = self.start_holder(text)
        self.assertEqual(self.read_whole_text(), text)
        baseline = harness.resident_memory_kb(holder)
        for name, expect in ABUSES:
            with self.subTest(abuse=name):
                client, result = self.start_abuse(name)
                try:
                    self.assertTrue(result["fence"], "the holder refused TARGETS after the abuse")
                    expect(self, result, long)
                    # The hostile client is still connected, holding what it left open.
                    self.assertTrue(self.alive(holder), "the holder ended")
                    self.assertEqual(self.read_whole_text(), text)
                    grown = harness.resident_memory_kb(holder) - baseline
                    self.assertLessEqual(grown, RSS_GROWTH_BOUND_KB, f"the holder grew by {grown} kB")
                finally:
                    self.end_abuse(client)
        # Every abuse over, the text is still served, and in its other targets too.
        self.assertTrue(self.alive(holder), "the holder ended")
        print(f"\nholder RSS {baseline} kB at the start, {harness.resident_memory_kb(holder)} kB after every abuse",
              file=sys.stderr)
        self.assertEqual(self.read_whole_text(), text)
        self.assertIn("UTF8_STRING", self.display.targets())

    def test_short_text_survives_every_abuse(self):
        self.run_table(SHORT_TEXT, long=False)

    def test_long_text_by_incr_survives_every_abuse(self):
        self.run_table(LONG_TEXT, long=True)

    def test_a_long_paste_survives_a_client_that_keeps_opening_transfers(self):
        text = LONG_TEXT * 20  # 6 MB: a transfer long enough for the bursts to meet it
        self.start_holder(text)
        client, result = self.start_abuse("burst-loop")
        try:
            self.assertTrue(result["fence"])
            self.assertEqual(self.read_whole_text(), text)
        finally:
            self.end_abuse(client)

    def test_a_transfer_left_idle_stops_being_watched(self):
        # Once the transfer is dropped, its requestor's window is no longer the holder's to watch,
        # with no other X traffic to carry that word to the server.
        self.start_holder(LONG_TEXT)
        client, result = self.start_abuse("incr-left")
        try:
            self.assertTrue(result["incr started"])

            def watched():
                out = self.display.run(["xwininfo", "-id", str(result["window"]), "-events"]).stdout
                wanted = out.split("Someone wants these events:", 1)[1].split("Do not propagate", 1)[0]
                return "PropertyChange" in wanted

            self.assertTrue(watched(), "the transfer in progress is watched")
            harness.wait_until(lambda: not watched(), READER_BOUND, "the idle transfer's window to go unwatched")
        finally:
            self.end_abuse(client)


if __name__ == "__main__":
    unittest.main()
