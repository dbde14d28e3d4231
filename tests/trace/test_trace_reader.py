"""The trace reader scripts/trace, run as a user runs it: on traces the
module wrote in real runs of the demo, checked against what the demo's
board counted itself, and on a small hand-written trace with one of each
anomaly.

CTest sets VX_DIVA_DEMO (the demo program) and VX_DIVA_TRACE_READER (the
script); by hand: VX_DIVA_DEMO=build/plain/bin/vx_diva_demo python3 -m
unittest discover tests/trace"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.environ.get("VX_DIVA_TRACE_READER",
                        os.path.join(HERE, os.pardir, os.pardir, "scripts", "trace"))
DEMO = os.environ.get("VX_DIVA_DEMO")
SVG = "{http://www.w3.org/2000/svg}"


def read(trace, *options):
    """What the reader prints for the file trace."""
    done = subprocess.run([sys.executable, READER, trace, *options], capture_output=True,
                          text=True, encoding="utf-8", check=False)
    if done.returncode != 0:
        raise AssertionError("trace %s failed (%d): %s" % (trace, done.returncode, done.stderr))
    return done.stdout


def parse_report(text):
    """The reader's report as data: per run its title, its calls (one dict
    per table row, keyed by the column headings) and its anomalies
    ({kind: count}), in order."""
    runs = []
    columns = None
    in_anomalies = False
    for line in text.splitlines():
        if line.startswith("run "):
            runs.append({"title": line, "calls": [], "anomalies": {}})
            columns, in_anomalies = None, False
        elif line.startswith("  anomalies"):
            in_anomalies = True
        elif in_anomalies and re.match(r"^    \S.*: \d+$", line):
            kind, count = line.strip().rsplit(": ", 1)
            runs[-1]["anomalies"][kind] = int(count)
        elif not in_anomalies and line.startswith("  ch "):
            columns = line.split()
        elif not in_anomalies and columns and line.startswith("  ") and line.strip():
            cells = line.split()
            if len(cells) == len(columns):
                runs[-1]["calls"].append(dict(zip(columns, cells)))
    return runs


def bars(svg_file):
    """The call bars of the timeline, as (class, title text)."""
    root = ET.parse(svg_file).getroot()
    assert root.tag == SVG + "svg", root.tag
    found = []
    for rect in root.iter(SVG + "rect"):
        kinds = rect.get("class", "").split()
        if "call" in kinds:
            title = rect.find(SVG + "title")
            found.append((kinds[1], title.text if title is not None else ""))
    return found


@unittest.skipUnless(DEMO, "VX_DIVA_DEMO names no demo program")
class demo_runs(unittest.TestCase):
    """Two runs of the demo appended to one trace, the first with the audio
    lines, the second with counts instead."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.trace = os.path.join(cls.folder.name, "demo_trace.txt")
        cls.board = []  # what the demo's board counted, per run
        for audio in ("on", "off"):
            environment = dict(os.environ, VX_DIVA_TRACE=cls.trace, VX_DIVA_TRACE_AUDIO=audio)
            done = subprocess.run([DEMO, "--no-progress"], env=environment, capture_output=True,
                                  text=True, check=False)
            if done.returncode != 0:
                raise AssertionError("the demo failed (%d):\n%s%s" % (
                    done.returncode, done.stdout, done.stderr))
            last = re.search(r"^demo: (.*)$", done.stdout, re.M)
            cls.board.append(dict(re.findall(r"(\w+)=(\d+)", last.group(1))))
        cls.svg = os.path.join(cls.folder.name, "demo_trace.svg")
        cls.runs = parse_report(read(cls.trace, "--svg", cls.svg))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_run_tells_every_call_the_board_saw(self):
        self.assertEqual(len(self.runs), 2)
        self.assertIn("audio lines on", self.runs[0]["title"])
        self.assertIn("audio lines off", self.runs[1]["title"])
        for run, board in zip(self.runs, self.board):
            calls = run["calls"]
            offered = [c for c in calls if c["dir"] == "offered"]
            dialled = [c for c in calls if c["dir"] == "dialled"]
            self.assertEqual(len(offered), int(board["calls"]))
            self.assertEqual(len(dialled), int(board["dialled"]))
            not_taken = [c for c in offered if c["ended"].startswith("not-taken")]
            self.assertEqual(len(not_taken), int(board["rejected"]))
            # The blocks each way, as the board counted them.
            self.assertEqual(sum(int(c["in"]) for c in calls), int(board["blocks_in"]))
            self.assertEqual(sum(int(c["out"]) for c in calls), int(board["blocks_out"]))
            for call in calls:
                self.assertRegex(call["call"], r"^0x[0-9a-f]+$")
                self.assertIn(call["ended"].split(":")[0], ("far-end", "us", "not-taken"))
                self.assertNotEqual(call["end"], "-", "every call of the demo is closed")
                if call in not_taken:
                    continue
                self.assertRegex(call["ch"], r"^\d+$", call)
                if call["dir"] == "dialled":
                    self.assertRegex(call["number"], r"^\d+$")
                else:
                    self.assertNotEqual(call["answered"], "-")
                # Who ended it: the far end's calls were disconnected and
                # asked for their cause.
                self.assertEqual(call["cause"] != "-", call["ended"] == "far-end", call)
            self.assertEqual(run["anomalies"].get("calls never closed"), None)

    def test_the_runs_agree_call_by_call_whatever_the_audio_lines(self):
        same = ("ch", "dir", "number", "digits", "in", "out", "at-board", "ended", "cause")
        first, second = ([tuple(c[k] for k in same) for c in run["calls"]] for run in self.runs)
        # The board's event thread and the demo's threads may order the
        # calls a little differently: compared as sets of calls.
        self.assertEqual(sorted(first), sorted(second))
        self.assertTrue(any(c[same.index("digits")] != "-" for c in first), "digits heard")
        self.assertTrue(any(int(c[same.index("in")]) > 0 for c in first), "audio counted")

    def test_the_timeline_has_a_bar_for_every_call(self):
        drawn = bars(self.svg)
        self.assertEqual(len(drawn), sum(len(run["calls"]) for run in self.runs))
        kinds = {kind for kind, _ in drawn}
        self.assertTrue({"far-end", "us", "not-taken"} <= kinds, kinds)
        root = ET.parse(self.svg).getroot()
        digits = [c for c in root.iter(SVG + "circle") if c.get("class") == "digit"]
        heard = sum(len(c["digits"]) for run in self.runs for c in run["calls"]
                    if c["digits"] != "-")
        self.assertEqual(len(digits), heard)
        labels = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("0", labels, "the time axis starts at 0")


# One of each thing the reader must tell apart, in two runs with the same
# handles and contexts. Contexts here are small numbers, nothing like the
# address of a channel.
HAND_WRITTEN = r"""# vx_diva trace version=0.1.0 pid=100 started=2026-01-01T00:00:00.000000Z audio=on
0.000001 t1 DivaInitialize() -> 0
0.000002 t1 DivaRegister(app=0x10000, mode=4, block_size=640) -> 0
0.000003 t1 DivaListen(app=0x10000, mask=0xffffffff) -> 0
0.001000 t1 DivaCreateCall(app=0x10000, context=0x1, call=0x20) -> 0
0.001001 t1 DivaDial(call=0x20, number="0123456789…" (cut, 70 chars)) -> 0
0.002000 t2 event 4 connected object=0x1 call=0x20 parameter=0 -> channel 3
0.002100 t2 event 11 data-available object=0x1 call=0x20 parameter=0 -> channel 3
0.002101 t2 DivaReceiveData(call=0x20, size=640, length=160) -> 0
0.002102 t2 DivaSendData(call=0x20, data=0x5000, length=160, flags=0) -> 0
0.002103 t2 DivaReceiveData(call=0x20, size=640, length=160) -> 0
0.002104 t2 DivaSendData(call=0x20, data=0x5280, length=160, flags=0) -> 0
0.002105 t2 DivaReceiveData(call=0x20, size=640, length=0) -> 0
0.002200 t2 event 12 data-sent object=0x1 call=0x20 parameter=0 -> channel 3
0.002300 t2 event 13 dtmf object=0x1 call=0x20 parameter=53 digit="5" -> channel 3
0.002301 t2 DivaClearDTMFBuffer(call=0x20) -> 0
0.003000 t1 DivaSendDTMF(call=0x20, digits="9\"#") -> 0
0.004000 t1 DivaCloseCall(call=0x20) -> 0
0.004100 t2 event 12 data-sent object=0x1 parameter=0 -> channel 3
0.004200 t2 event 12 data-sent object=0x1 parameter=0 -> ignored: not the channel's call (channel 3)
0.005000 t2 event 0 offered object=0x30 parameter=0 -> channel 2
0.005001 t2 DivaAnswer(call=0x30, context=0x2, flags=0) -> 0
0.005100 t2 event 4 connected object=0x2 call=0x30 parameter=0 -> channel 2
0.006000 t2 event 5 disconnected object=0x2 call=0x30 parameter=0 -> channel 2
0.006001 t2 DivaGetCallInfo(call=0x30, cause=16) -> 0
0.006002 t2 DivaCloseCall(call=0x30) -> 0
0.007000 t2 event 0 offered object=0x40 parameter=0 -> closed: no idle channel
0.007001 t2 DivaCloseCall(call=0x40) -> 0
0.008000 t1 DivaCreateCall(app=0x10000, context=0x3, call=0x50) -> 0
0.008001 t1 DivaDial(call=0x50, number="555") -> 3
0.008002 t1 DivaCloseCall(call=0x50) -> 0
0.009000 t1 DivaCreateCall(app=0x10000, context=0x4, call=0x60) -> 0
0.009001 t1 DivaDial(call=0x60, number="666") -> 0
0.009500 t2 event 4 connected object=0x4 call=0x60 parameter=0 -> channel 1
0.009600 t2 event 30 object=0x4 call=0x60 parameter=0 -> ignored: not handled
0.009700 t2 event 0 offered object=0x0 parameter=0 -> ignored: no call
0.009800 t2 event 23 object=0x4 call=0x60 parameter=0 -> channel 1
# vx_diva trace version=0.1.0 pid=101 started=2026-01-01T00:01:00.000000Z audio=off
0.000001 t1 DivaInitialize() -> 0
0.001000 t1 DivaCreateCall(app=0x10000, context=0x1, call=0x20) -> 0
0.001001 t1 DivaDial(call=0x20, number="777") -> 0
0.002000 t2 event 4 connected object=0x1 call=0x20 parameter=0 -> channel 0
0.003000 t1 DivaCloseCall(call=0x20) -> 0
0.003001 t1 counts call=0x20 context=0x1 received=10 sent=9 data-available=10 data-sent=7
0.004000 t1 DivaCreateCall(app=0x10000, context=0x1, call=0x21) -> 0
0.004500 t2 event 4 connected object=0x1 call=0x21 parameter=0 -> channel 0
0.005000 t1 DivaCloseCall(call=0x21) -> 0
0.005001 t1 counts call=0x21 context=0x1 received=0 sent=0 data-available=0 data-sent=0
this line is no trace line
"""


class hand_written(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.trace = os.path.join(cls.folder.name, "hand_written.txt")
        with open(cls.trace, "w", encoding="utf-8", newline="\n") as out:
            out.write(HAND_WRITTEN)
        cls.svg = os.path.join(cls.folder.name, "hand_written.svg")
        cls.text = read(cls.trace, "--svg", cls.svg, "--all")
        cls.runs = parse_report(cls.text)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def call(self, run, handle):
        found = [c for c in self.runs[run]["calls"] if c["call"] == handle]
        self.assertEqual(len(found), 1, handle)
        return found[0]

    def test_each_call_of_each_run(self):
        self.assertEqual([len(r["calls"]) for r in self.runs], [5, 2])
        self.assertIn("pid 100", self.runs[0]["title"])
        self.assertIn("pid 101", self.runs[1]["title"])
        # (run, handle): what its row says.
        expected = {
            (0, "0x20"): {"ch": "3", "dir": "dialled", "number": "0123456789…", "digits": "5",
                          "dtmf-sent": '9"#', "in": "2", "out": "2", "at-board": "1",
                          "ended": "us", "cause": "-", "connected": "0.002000",
                          "end": "0.004000", "duration": "0.003000"},
            (0, "0x30"): {"ch": "2", "dir": "offered", "answered": "0.005001", "ended": "far-end",
                          "cause": "16", "at-board": "0"},
            (0, "0x40"): {"ch": "?", "dir": "offered", "ended": "not-taken:no-idle-channel"},
            (0, "0x50"): {"dir": "dialled", "number": "555", "ended": "dial-failed(3)"},
            (0, "0x60"): {"ch": "1", "number": "666", "ended": "never-closed", "end": "-"},
            (1, "0x20"): {"ch": "0", "number": "777", "in": "10", "out": "9", "at-board": "2",
                          "ended": "us"},
            (1, "0x21"): {"ch": "0", "connected": "0.004500", "at-board": "0", "ended": "us"},
        }
        for (run, handle), columns in expected.items():
            row = self.call(run, handle)
            for column, value in columns.items():
                self.assertEqual(row[column], value,
                                 "run %d call %s %s" % (run + 1, handle, column))

    def test_the_anomalies(self):
        first, second = (r["anomalies"] for r in self.runs)
        self.assertEqual(first, {
            "event 0 offered closed: no idle channel": 1,
            "event 0 offered ignored: no call": 1,
            "event 12 data-sent ignored: not the channel's call": 1,
            "event 30 ignored: not handled": 1,
            "events that reached a channel but no call the trace knows": 1,
            "calls closed with blocks still at the board": 1,
            "calls never closed": 1,
            "DivaDial failed with 3": 1,
        })
        self.assertEqual(second, {"calls closed with blocks still at the board": 1,
                                  "lines not understood": 1})
        self.assertIn("call 0x20 (channel 3): 1 of 2 blocks not reported sent", self.text)
        self.assertIn("call 0x60 (channel 1, dialled at 0.009000)", self.text)
        self.assertIn("at 0.004100: event 12, object 0x1, channel 3", self.text)
        self.assertIn("at 0.004200, object 0x1, channel 3", self.text)

    def test_the_timeline(self):
        drawn = bars(self.svg)
        self.assertEqual(sorted(kind for kind, _ in drawn),
                         sorted(["us", "far-end", "not-taken", "failed", "never-closed",
                                 "us", "us"]))
        self.assertTrue(any("0x60" in title and "never closed" in title for _, title in drawn))

    def test_help_and_a_missing_file(self):
        shown = subprocess.run([sys.executable, READER, "--help"], capture_output=True, text=True,
                               check=False)
        self.assertEqual(shown.returncode, 0)
        self.assertIn("--svg FILE", shown.stdout)
        missing = subprocess.run([sys.executable, READER, os.path.join(self.folder.name, "none")],
                                 capture_output=True, text=True, check=False)
        self.assertNotEqual(missing.returncode, 0)
        self.assertIn("cannot read", missing.stderr)


if __name__ == "__main__":
    unittest.main()
