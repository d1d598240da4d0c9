"""A client that opens many INCR transfers at once must not cut another
reader's paste short half way."""

import ctypes
import json
import os
import pathlib
import select
import subprocess
import unittest

import harness

COPY = harness.LINUX_BIN / "copy"
CLIENT = pathlib.Path(__file__).resolve().parent / "incr_evict_x.py"
LONG_TEXT = ("長い日本語のテキスト。" * 100000)[:400000]  # about 1.2 MB: several pieces
LONGER_TEXT = LONG_TEXT * 5  # 6 MB: a transfer long enough for the other client's bursts to meet it
libc = ctypes.CDLL(None, use_errno=True)


class IncrEvictionTest(unittest.TestCase):
    def setUp(self):
        harness.require("Xvfb")
        libc.prctl(36, 1, 0, 0, 0)  # subreaper: the holder comes back to us
        self.display = harness.Display(window_manager=False).__enter__()

    def tearDown(self):
        self.display.__exit__(None, None, None)
        left = harness.reap_children(timeout=10)
        for pid in left:
            os.kill(pid, 9)
        harness.reap_children(timeout=5)

    def test_reader_mid_transfer_survives_a_burst_of_transfers(self):
        for count in (8, 64):
            with self.subTest(transfers=count):
                harness.write_record(self.display.env["XDG_CONFIG_HOME"], LONG_TEXT)
                copy = self.display.start([str(COPY)])
                harness.wait_until(lambda: harness.process_ended(copy), 30, "copy to end")
                out = subprocess.run(["/usr/bin/python3", str(CLIENT), str(count)], env=self.display.env,
                                     capture_output=True, timeout=120)
                self.assertEqual(out.returncode, 0, out.stderr.decode())
                result = json.loads(out.stdout)
                self.assertFalse(result["stalled"], result)
                self.assertEqual(result["got"], result["total"], result)

    def test_xclip_gets_the_whole_text_beside_a_client_that_keeps_opening_transfers(self):
        harness.write_record(self.display.env["XDG_CONFIG_HOME"], LONGER_TEXT)
        copy = self.display.start([str(COPY)])
        harness.wait_until(lambda: harness.process_ended(copy), 30, "copy to end")
        other = self.display.start(["/usr/bin/python3", str(CLIENT), "--loop", "40"], stdout=subprocess.PIPE)
        self.addCleanup(lambda: other.poll() is None and (other.kill(), other.wait(10)))
        self.addCleanup(other.stdout.close)
        ready, _, _ = select.select([other.stdout], [], [], 30)
        self.assertTrue(ready and other.stdout.readline() == b"bursting\n", "the other client did not start")
        try:
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                 env=self.display.env, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("xclip was left waiting for a piece that never came")
        self.assertEqual(out.stdout.decode("utf-8"), LONGER_TEXT)


if __name__ == "__main__":
    unittest.main()
