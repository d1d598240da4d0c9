"""The benchmark's private-memory count (USS, bench/residents.py) against real processes: pages
a forked child shares only with its parent are the pair's, the kernel's zero page is nobody's,
and a reader the kernel hides the page frames from, or a process that ended, fails instead of
reporting nothing; and its check that a floor does the resident's job: the same font files, and no file the resident does not map."""

import mmap
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import residents  # noqa: E402

MIB = 1 << 20
# Writes 8 MiB (then forks, sharing them copy-on-write), reads 8 MiB more that it never writes (the
# zero page), prints that mapping's address and the child's pid, and waits for stdin to close.
CHILD = r"""
import ctypes, mmap, os, sys
written = mmap.mmap(-1, 8 << 20, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
for at in range(0, len(written), mmap.PAGESIZE):
    written[at] = 1
read = mmap.mmap(-1, 8 << 20, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
# Small pages: a huge one read is a page of its own where the huge zero page is off.
read.madvise(mmap.MADV_NOHUGEPAGE)
sum(read[at] for at in range(0, len(read), mmap.PAGESIZE))
child = os.fork()
if child == 0:
    sys.stdin.read()
    os._exit(0)
print(ctypes.addressof(ctypes.c_char.from_buffer(read)), child, flush=True)
sys.stdin.read()
os.waitpid(child, 0)
"""


def frame_of(pid, address):
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        pagemap.seek(address // mmap.PAGESIZE * 8)
        (entry,) = struct.unpack("Q", pagemap.read(8))
    return entry & residents.PFN_MASK


class PrivateMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("page frames are read as root, as the benchmark runs")
        cls.proc = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True)
        address, child = cls.proc.stdout.readline().split()
        cls.address, cls.pids = int(address), (cls.proc.pid, int(child))

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        cls.proc.wait(timeout=60)

    def test_pages_shared_only_inside_the_set_count_once_for_it(self):
        parent, child = self.pids
        pair = residents.uss_kb([parent, child])
        self.assertGreaterEqual(pair, 8 * 1024, "the written 8 MiB are the pair's own")
        self.assertLess(residents.uss_kb([child]), 8 * 1024, "shared with the parent, they are not the child's")

    def test_the_zero_page_is_nobodys(self):
        parent, child = self.pids
        zero = frame_of(parent, self.address)
        self.assertNotEqual(zero, 0)
        self.assertEqual(frame_of(parent, self.address + 4 * MIB), zero, "the pages read are the zero page")
        self.assertFalse(zero in residents.own_frames([parent, child]), "the zero page counted as own")

    def test_hidden_page_frames_fail_the_count(self):
        # Root without CAP_SYS_ADMIN (a container's) reads every frame as 0.
        script = f"import sys; sys.path.insert(0, {str(residents.ROOT / 'bench')!r}); import residents; " \
                 f"print(residents.uss_kb([{self.pids[0]}]))"
        run = subprocess.run(["setpriv", "--bounding-set=-sys_admin", "--", sys.executable, "-c", script],
                             capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0, f"a figure from hidden frames: {run.stdout!r}")
        self.assertIn("CAP_SYS_ADMIN", run.stderr)

    def test_a_process_that_ended_fails_the_count(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        with self.assertRaisesRegex(RuntimeError, f"process {ended.pid} ended"):
            residents.uss_kb([self.pids[0], ended.pid])

    def test_a_process_that_ends_during_the_walk_fails_the_count(self):
        # Its page table opened, then gone: the kernel reads its pages back as nothing.
        ending = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
        real_open = open

        def open_then_end(path, *args, **kwargs):
            opened = real_open(path, *args, **kwargs)
            if path == f"/proc/{ending.pid}/pagemap":
                ending.stdin.close()
                ending.wait(timeout=60)
            return opened

        with mock.patch.object(residents, "open", open_then_end, create=True), \
                self.assertRaisesRegex(RuntimeError, f"process {ending.pid} ended"):
            residents.uss_kb([self.pids[0], ending.pid])


# Maps the files named on its command line, says so, and waits for stdin to close.
MAPPER = r"""
import mmap, sys
kept = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        kept.append(mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ))
print("mapped", flush=True)
sys.stdin.read()
"""


class SameJob(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            proc.stdin.close()
            proc.wait(timeout=60)
        self.folder.cleanup()

    def file(self, name):
        path = pathlib.Path(self.folder.name) / name
        path.write_bytes(b"x" * mmap.PAGESIZE)
        return str(path)

    def mapping(self, *paths):
        proc = subprocess.Popen([sys.executable, "-c", MAPPER, *paths], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        self.procs.append(proc)
        self.assertEqual(proc.stdout.readline().strip(), "mapped")
        return [proc.pid]

    def test_a_floor_passes_only_with_the_residents_fonts_and_nothing_more(self):
        face, other_face, plugin = self.file("face.ttf"), self.file("other.otc"), self.file("libplugin.so")
        resident = self.mapping(face, plugin)
        cases = [  # (the floor maps, the failure it must name, or None)
            ([face, plugin], None),
            ([face], None),  # the resident may load more than its floor
            ([other_face, plugin], "fonts"),
            ([face, other_face, plugin], "fonts"),
            ([face, plugin, self.file("libextra.so")], "libextra.so"),
        ]
        for maps, failure in cases:
            with self.subTest(maps=[pathlib.Path(path).name for path in maps]):
                floor = self.mapping(*maps)
                if failure is None:
                    residents.check_same_job(resident, floor, "floor")
                else:
                    with self.assertRaisesRegex(RuntimeError, failure):
                        residents.check_same_job(resident, floor, "floor")


if __name__ == "__main__":
    unittest.main()
