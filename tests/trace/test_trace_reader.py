"""The trace reader scripts/trace, run as a user runs it: on traces the
module wrote in real runs of the demo, checked against what the demo's
board counted itself; on every kind of text the module's trace writes,
written by the module itself; and on small hand-written traces with one of
each anomaly and one of each way a call ends.

CTest sets VX_DIVA_DEMO (the demo program), VX_DIVA_TRACE_TEXTS (the
program that makes the module write each kind of text) and
VX_DIVA_TRACE_READER (the script); by hand:
VX_DIVA_DEMO=build/plain/bin/vx_diva_demo
VX_DIVA_TRACE_TEXTS=build/plain/bin/trace_texts python3 -m unittest discover tests/trace"""

import os
import re
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.environ.get("VX_DIVA_TRACE_READER",
                        os.path.join(HERE, os.pardir, os.pardir, "scripts", "trace"))
DEMO = os.environ.get("VX_DIVA_DEMO")
TEXTS = os.environ.get("VX_DIVA_TRACE_TEXTS")
SVG = "{http://www.w3.org/2000/svg}"


def reader_module():
    """The reader as a Python module, to look at what it read value by value."""
    module = types.ModuleType("trace_reader")
    module.__file__ = READER
    with open(READER, encoding="utf-8") as source:
        exec(compile(source.read(), READER, "exec"), module.__dict__)  # pylint: disable=exec-used
    return module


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


def bar_boxes(root):
    """Every call bar as (outcome, fill, left, right, top)."""
    found = []
    for rect in root.iter(SVG + "rect"):
        kinds = rect.get("class", "").split()
        if "call" in kinds:
            left = float(rect.get("x"))
            found.append((kinds[1], rect.get("fill"), left, left + float(rect.get("width")),
                          float(rect.get("y"))))
    return found


# Font sizes by class, as the timeline's style sets them, and a glyph width
# (in font sizes) that no sans-serif font's digits or letters exceed by much.
FONT_SIZES = {"title": 13, "digit-label": 9}
GLYPH = 0.6


def text_boxes(root):
    """(text, (left, top, right, bottom)) of every text of the picture."""
    found = []
    for text in root.iter(SVG + "text"):
        size = FONT_SIZES.get(text.get("class"), 11)
        width = len(text.text or "") * size * GLYPH
        x, y = float(text.get("x")), float(text.get("y"))
        left = {"start": x, "middle": x - width / 2, "end": x - width}[text.get("text-anchor",
                                                                            "start")]
        found.append((text.text, (left, y - size * 0.75, left + width, y + size * 0.2)))
    return found


def overprinted(root):
    """Pairs of texts of the picture whose boxes overlap."""
    boxes = text_boxes(root)
    pairs = []
    for i, (a, box_a) in enumerate(boxes):
        for b, box_b in boxes[i + 1:]:
            if (box_a[0] < box_b[2] and box_b[0] < box_a[2] and box_a[1] < box_b[3]
                    and box_b[1] < box_a[3]):
                pairs.append((a, b))
    return pairs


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
        # Every digit heard is in a mark's title; marks close together are
        # one mark.
        marks = [c for c in root.iter(SVG + "circle") if c.get("class") == "digit"]
        in_titles = sum(c.find(SVG + "title").text.count("digit ") for c in marks)
        heard = sum(len(c["digits"]) for run in self.runs for c in run["calls"]
                    if c["digits"] != "-")
        self.assertEqual(in_titles, heard)
        self.assertLessEqual(len(marks), heard)
        labels = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("0", labels, "the time axis starts at 0")
        self.assertEqual(overprinted(root), [])


# One of each thing the reader must tell apart, in two runs with the same
# handles and contexts. Contexts here are small numbers, nothing like the
# address of a channel.
HAND_WRITTEN = r"""# vx_diva trace version=0.1.0 pid=100 started=2026-01-01T00:00:00.000000Z audio=on
0.000001 t1 DivaInitialize() -> 0
0.000002 t1 DivaRegister(app=0x10000, mode=4, block_size=640) -> 0
0.000003 t1 DivaListen(app=0x10000, mask=0xffffffff) -> 0
0.000004 t1 line device 2 refused: channels=16777221, more than a device has (4096): not used
0.001000 t1 DivaCreateCall(app=0x10000, context=0x1, call=0x20) -> 0
0.001001 t1 DivaDial(call=0x20, number="0123456789…" (cut, 70 chars)) -> 0
0.002000 t2 event 4 connected object=0x1 call=0x20 parameter=0 -> channel 3
0.002100 t2 event 11 data-available object=0x1 call=0x20 parameter=0 -> channel 3
0.002101 t2 DivaReceiveData(call=0x20, size=640, length=160) -> 0
0.002102 t2 DivaSendData(call=0x20, data=0x5000, length=160, flags=0) -> 0
0.002103 t2 DivaReceiveData(call=0x20, size=640, length=160) -> 0
0.002103 t2 DivaReceiveData length refused: call=0x20, length=4294967295, more than the block of 640: on_audio gets 640 (said once per call)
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
            "board input the module refused": 2,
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


# One call of each way a call ends, on the board's virtual clock: the
# trace's own times span milliseconds, the board's two minutes. Channel 0
# has two calls, the second starting as the first closes; channel 5 hears
# twelve digits within a few board milliseconds.
OUTCOMES_TRACE = r"""# vx_diva trace version=0.1.0 pid=200 started=2026-01-01T00:00:00.000000Z audio=off
0.000001 t1 DivaInitialize() -> 0
0.000002 t1 DivaRegister(app=0x10000, mode=4, block_size=640) -> 0
0.000003 t1 DivaListen(app=0x10000, mask=0xffffffff) -> 0
0.000004 t2 board=0.000000 board clock=virtual
0.000010 t1 board=0.000000 DivaCreateCall(app=0x10000, context=0x1, call=0x10) -> 0
0.000011 t1 board=0.000000 DivaDial(call=0x10, number="1") -> 0
0.000020 t2 board=1.000000 event 4 connected object=0x1 call=0x10 parameter=0 -> channel 0
0.000030 t2 board=61.000000 event 5 disconnected object=0x1 call=0x10 parameter=0 -> channel 0
0.000031 t2 board=61.000000 DivaGetCallInfo(call=0x10, cause=0) -> 0
0.000032 t2 board=61.000000 DivaCloseCall(call=0x10) -> 0
0.000033 t2 board=61.000000 DivaCreateCall(app=0x10000, context=0x2, call=0x11) -> 0
0.000034 t2 board=61.000000 DivaDial(call=0x11, number="2") -> 0
0.000035 t2 board=62.000000 event 4 connected object=0x2 call=0x11 parameter=0 -> channel 0
0.000040 t1 board=90.000000 DivaCloseCall(call=0x11) -> 0
0.000050 t1 board=0.000000 DivaCreateCall(app=0x10000, context=0x3, call=0x20) -> 0
0.000051 t1 board=0.000000 DivaDial(call=0x20, number="3") -> 0
0.000052 t2 board=3.000000 event 5 disconnected object=0x3 call=0x20 parameter=0 -> channel 1
0.000053 t2 board=3.000000 DivaGetCallInfo(call=0x20, cause=17) -> 0
0.000054 t2 board=3.000000 DivaCloseCall(call=0x20) -> 0
0.000060 t1 board=0.000000 DivaCreateCall(app=0x10000, context=0x4, call=0x30) -> 0
0.000061 t1 board=0.000000 DivaDial(call=0x30, number="4") -> 0
0.000062 t2 board=30.000000 event 5 disconnected object=0x4 call=0x30 parameter=0 -> channel 2
0.000063 t2 board=30.000000 DivaGetCallInfo(call=0x30, cause=19) -> 0
0.000064 t2 board=30.000000 DivaCloseCall(call=0x30) -> 0
0.000070 t1 board=0.000000 DivaCreateCall(app=0x10000, context=0x5, call=0x40) -> 0
0.000071 t1 board=0.000000 DivaDial(call=0x40, number="5") -> 0
0.000072 t2 board=0.500000 event 5 disconnected object=0x5 call=0x40 parameter=0 -> channel 3
0.000073 t2 board=0.500000 DivaGetCallInfo(call=0x40, cause=1) -> 0
0.000074 t2 board=0.500000 DivaCloseCall(call=0x40) -> 0
0.000080 t1 board=5.000000 DivaCreateCall(app=0x10000, context=0x6, call=0x50) -> 0
0.000081 t1 board=5.000000 DivaDial(call=0x50, number="6") -> 3
0.000082 t1 board=5.000000 DivaCloseCall(call=0x50) -> 0
0.000090 t2 board=100.000000 event 0 offered object=0x60 parameter=0 -> closed: no idle channel
0.000091 t2 board=100.000000 DivaCloseCall(call=0x60) -> 0
0.000100 t2 board=10.000000 event 0 offered object=0x70 parameter=0 -> channel 5
0.000101 t2 board=10.000000 DivaAnswer(call=0x70, context=0x7, flags=0) -> 0
0.000102 t2 board=10.000000 event 4 connected object=0x7 call=0x70 parameter=0 -> channel 5
""" + "".join(
    "0.%06d t2 board=%.6f event 13 dtmf object=0x7 call=0x70 parameter=%d digit=\"%s\" -> channel 5\n"
    % (110 + i, 20 + i * 0.004, ord(d), d) for i, d in enumerate("123456789*0#")) + r"""0.000200 t2 board=120.000000 event 5 disconnected object=0x7 call=0x70 parameter=0 -> channel 5
0.000201 t2 board=120.000000 DivaGetCallInfo(call=0x70, cause=0) -> 0
0.000202 t2 board=120.000000 DivaCloseCall(call=0x70) -> 0
"""


class outcomes(unittest.TestCase):
    """The timeline of a run with every way a call can end, on the board's
    virtual clock."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.trace = os.path.join(cls.folder.name, "outcomes.txt")
        with open(cls.trace, "w", encoding="utf-8", newline="\n") as out:
            out.write(OUTCOMES_TRACE)
        cls.svg = os.path.join(cls.folder.name, "outcomes.svg")
        cls.runs = parse_report(read(cls.trace, "--svg", cls.svg))
        cls.root = ET.parse(cls.svg).getroot()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_one_bar_per_call_in_the_colour_of_its_outcome(self):
        legend = {}
        for rect in self.root.iter(SVG + "rect"):
            kinds = rect.get("class", "").split()
            if kinds and kinds[0] == "legend":
                legend[kinds[1]] = rect.get("fill")
        drawn = bar_boxes(self.root)
        self.assertEqual(sorted(outcome for outcome, *_ in drawn),
                         sorted(["far-end", "us", "busy", "no-answer", "other-cause", "failed",
                                 "not-taken", "far-end"]))
        for outcome, fill, *_ in drawn:
            self.assertEqual(fill, legend[outcome], outcome)
        # Every outcome its own colour, and the legend says how many.
        self.assertEqual(len(set(legend.values())), len(legend))
        texts = [t.text for t in self.root.iter(SVG + "text")]
        self.assertIn("busy (cause 17) (1)", texts)
        self.assertIn("talked, ended by the far end (2)", texts)

    def test_consecutive_calls_on_a_channel_are_bars_apart(self):
        rows = {}
        for outcome, _, left, right, top in bar_boxes(self.root):
            rows.setdefault(top, []).append((left, right, outcome))
        channel_0 = sorted(next(row for row in rows.values() if len(row) == 2))
        (_, first_right, first), (second_left, _, second) = channel_0
        self.assertEqual((first, second), ("far-end", "us"))
        self.assertGreaterEqual(second_left - first_right, 1.5, "a visible gap between them")
        for row in rows.values():
            row.sort()
            for (_, right, _), (left, _, _) in zip(row, row[1:]):
                self.assertGreater(left, right)

    def test_no_two_labels_overlap_and_crowded_digits_share_a_mark(self):
        self.assertEqual(overprinted(self.root), [])
        marks = [c for c in self.root.iter(SVG + "circle") if c.get("class") == "digit"]
        self.assertLess(len(marks), 12)
        self.assertEqual(sum(c.find(SVG + "title").text.count("digit ") for c in marks), 12)

    def test_the_time_axis_is_the_boards_clock(self):
        texts = [t.text for t in self.root.iter(SVG + "text")]
        self.assertIn("seconds of the board's virtual clock", texts)
        self.assertIn("120", texts)
        # The first call's bar covers half of the board's two minutes.
        far_end = [b for b in bar_boxes(self.root) if b[0] == "far-end"]
        first = min(far_end, key=lambda b: b[2])
        axis = [float(line.get("x1")) for line in self.root.iter(SVG + "line")
                if line.get("class") == "axis" and line.get("y1") != line.get("y2")]
        zero, end = min(axis), max(axis)
        self.assertAlmostEqual((first[3] - first[2]) / (end - zero), 61 / 120, places=2)
        # And the report's times are the board's as well.
        busy = [c for c in self.runs[0]["calls"] if c["call"] == "0x20"][0]
        self.assertEqual(busy["end"], "3.000000")


@unittest.skipUnless(TEXTS, "VX_DIVA_TRACE_TEXTS names no program")
class module_texts(unittest.TestCase):
    """Every kind of text the module's trace writes, written by the module
    (through trace_texts, on the scripted board), read back by the reader
    as the bytes that went in."""

    def test_each_text_reads_back_as_written(self):
        every_byte = bytes(range(1, 256))
        numbers = [b"0301 234", b'say "hi"', b"back\\slash\\", b"\\x41", every_byte[:64],
                   every_byte[64:128], every_byte[128:192], every_byte[192:],
                   b"5" * 64, b"7" * 1000, b'"' * 300]
        # Digits the board accepts (it refuses a text that is no DTMF, and the
        # reader counts only what was sent); the odd bytes go through the
        # numbers above, which the trace quotes the same way.
        sent = [b"12#", b"*0", b"#" * 70]
        files = [b"/tmp/a file \"b\"\\c.wav", b"x" * 250]
        heard = bytes(range(256))
        commands = []
        for number in numbers:
            commands += ["dial " + number.hex(), "hangup"]
        commands.append("dial 31")
        commands += ["dtmf " + digits.hex() for digits in sent]
        commands += ["voice " + name.hex() for name in files]
        commands += ["heard " + heard.hex(), "hangup"]
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "texts.txt")
            done = subprocess.run([TEXTS], input="\n".join(commands) + "\n", text=True,
                                  capture_output=True, check=False,
                                  env=dict(os.environ, VX_DIVA_TRACE=trace))
            self.assertEqual(done.returncode, 0, done.stderr)
            reader = reader_module()
            with open(trace, encoding="utf-8") as stream:
                runs = reader.read_runs(stream)
        self.assertEqual(len(runs), 1)
        run = runs[0]
        self.assertEqual(run.not_understood, [])
        calls = run.calls
        self.assertEqual(len(calls), len(numbers) + 1)

        def value(text, length, kept):
            """The bytes the reader read, and the whole text's length."""
            if length is None:
                return text.encode("latin-1"), None
            self.assertTrue(text.endswith("\u2026"), text)
            return text[:-1].encode("latin-1"), length

        for call, number in zip(calls, numbers):
            kept = number[:64]
            self.assertEqual(value(call.number, call.number_length, 64),
                             (kept, None if len(number) <= 64 else len(number)), number)
        last = calls[-1]
        self.assertEqual(last.number, "1")
        # The digits sent, each text cut at 64 as the trace keeps them.
        self.assertEqual(last.digits_sent.replace("\u2026", "").encode("latin-1"),
                         b"".join(digits[:64] for digits in sent))
        # File names: 200 characters kept.
        self.assertEqual(last.voice_files[0].encode("latin-1"), files[0])
        self.assertEqual(last.voice_files[1], "x" * 200 + "\u2026")
        # Every byte as a digit heard, the space and the zero included.
        self.assertEqual(last.digits.encode("latin-1"), heard)


    def test_the_boards_clock_when_the_board_tells_it(self):
        commands = ["dial 31", "clock virtual 5", "dial 32", "clock virtual 65.25", "hangup"]
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "clock.txt")
            done = subprocess.run([TEXTS], input="\n".join(commands) + "\n", text=True,
                                  capture_output=True, check=False,
                                  env=dict(os.environ, VX_DIVA_TRACE=trace))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(trace, encoding="utf-8") as stream:
                runs = reader_module().read_runs(stream)
        run = runs[0]
        self.assertEqual(run.not_understood, [])
        self.assertEqual(run.board_clock, "virtual")
        first, second = run.calls
        # Before the board told its clock, its first time stands.
        self.assertEqual((first.start, first.closed), (5.0, 5.0))
        self.assertEqual((second.start, second.closed), (5.0, 65.25))


class no_trace_and_early_end(unittest.TestCase):
    def test_a_text_that_is_no_trace_exits_1(self):
        readme = os.path.join(HERE, os.pardir, os.pardir, "README.md")
        done = subprocess.run([sys.executable, READER, readme], capture_output=True, text=True,
                              check=False)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("holds no trace", done.stderr)

    def test_a_pipe_closed_early_ends_quietly_with_the_picture_written(self):
        # Enough calls that the report fills the pipe long before its end.
        lines = ["# vx_diva trace version=0.1.0 pid=1 started=2026-01-01T00:00:00.000000Z "
                 "audio=off"]
        for i in range(3000):
            lines += ["0.%06d t1 DivaCreateCall(app=0x1, context=0x%x, call=0x%x) -> 0"
                      % (i, i + 1, 0x1000 + i),
                      "0.%06d t1 DivaCloseCall(call=0x%x) -> 0" % (i, 0x1000 + i)]
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "many.txt")
            svg = os.path.join(folder, "many.svg")
            with open(trace, "w", encoding="utf-8") as out:
                out.write("\n".join(lines) + "\n")
            reader = subprocess.Popen([sys.executable, READER, trace, "--svg", svg],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            reader.stdout.readline()
            reader.stdout.close()  # as head does after its lines
            errors = reader.stderr.read().decode()
            reader.wait()
            reader.stderr.close()
            self.assertEqual(errors, "")
            self.assertEqual(len(bars(svg)), 3000)


if __name__ == "__main__":
    unittest.main()
