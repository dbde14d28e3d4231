#!/usr/bin/env python3
"""Counts, exactly, what the module's outgoing audio path costs per block:
instructions and atomic read-modify-write instructions, from one run of
audio_bench's one-thread cell under callgrind. Both counts are the same
from run to run and on a busy machine, unlike times.

  count_per_block.py AUDIO_BENCH [--blocks N] [--keep FILE] [--keys]

Collects only inside channel_imp::write_audio and the board's event
callback (the quiet board's own calls included, as the path makes them),
then reads which of the executed instructions are atomic read-modify-writes
(a lock prefix, or xchg with memory) from the disassembly of each object.
Needs valgrind and objdump (binutils); takes a few seconds.

The cell counted is audio_bench --quick's one-thread cell (120 channels,
the board thread writes too), run with --no-counts so that audio_bench does
not start a count of its own. audio_bench runs this script after its own
measurements and judges the two figures, read with --keys, in its summary:
this script is the one place the counting is done."""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

# A cost line's position: absolute (hex, 0x...), relative to the line before
# (+N or -N, decimal), or the same again (*).
POSITION = re.compile(r"^(0x[0-9a-fA-F]+|[+-][0-9]+|\*)$")


def parse_callgrind(path, calls_of=None):
    """Instruction address -> executions, per object, from a callgrind file
    written with --dump-instr=yes (self costs only; the cost lines of calls,
    which are inclusive, are left out). With calls_of, also how often the
    functions whose names hold that text were called (in calls_of[1])."""
    names = {}
    counts = collections.defaultdict(lambda: collections.Counter())
    called = [0]
    callee = None
    ob = None
    last = 0
    skip_next_cost = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            head = line.split("=", 1)[0] if "=" in line[:8] else None
            if head in ("ob", "cob", "fl", "fi", "fe", "fn", "cfn", "cfi", "cfl"):
                value = line.split("=", 1)[1]
                m = re.match(r"^\((\d+)\)(?: (.*))?$", value)
                if m:
                    key = (head in ("ob", "cob"), m.group(1))
                    if m.group(2) is not None:
                        names[key] = m.group(2)
                    value = names.get(key, value)
                if head == "ob":
                    ob = value
                if head == "cfn":
                    callee = value
                continue
            if head == "calls":
                skip_next_cost = True
                if calls_of is not None and callee is not None and calls_of in callee:
                    called[0] += int(line.split("=", 1)[1].split()[0])
                continue
            if "=" in line.split(" ", 1)[0] or ":" in line.split(" ", 1)[0]:
                continue  # other headers
            parts = line.split()
            if len(parts) < 3 or not POSITION.match(parts[0]):
                continue
            p = parts[0]
            if p.startswith("0x"):
                address = int(p, 16)
            elif p == "*":
                address = last
            else:
                address = last + int(p[1:]) if p[0] == "+" else last - int(p[1:])
            last = address
            if skip_next_cost:
                skip_next_cost = False
                continue
            counts[ob][address] += int(parts[2])
    if calls_of is not None:
        return counts, called[0]
    return counts


def atomic_addresses(obj):
    """The addresses of the atomic read-modify-write instructions of an
    object file."""
    found = set()
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], capture_output=True,
                         text=True, check=False).stdout
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(.*)$", line)
        if not m:
            continue
        text = m.group(2)
        if text.startswith("lock ") or (text.startswith("xchg") and "(" in text):
            found.add(int(m.group(1), 16))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("audio_bench")
    ap.add_argument("--blocks", type=int, default=0,
                    help="blocks the cell moves (default: the write_audio calls counted)")
    ap.add_argument("--keep", help="keep the callgrind file here")
    ap.add_argument("--keys", action="store_true",
                    help="print key=value lines, for audio_bench to read")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        out = args.keep or os.path.join(folder, "callgrind.out")
        try:
            run = subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                                  "--callgrind-out-file=" + out,
                                  "--toggle-collect=*channel_imp::write_audio*",
                                  "--toggle-collect=vx_diva_on_board_event",
                                  args.audio_bench, "--quick", "--no-check", "--no-pin",
                                  "--no-counts", "--reps", "1",
                                  "--benchmark_filter=audio_one_thread"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 check=False)
        except FileNotFoundError:
            print("count_per_block.py: valgrind not found", file=sys.stderr)
            return 1
        if run.returncode != 0:
            print("count_per_block.py: audio_bench under callgrind exited with status %d"
                  % run.returncode, file=sys.stderr)
            return 1
        counts, writes = parse_callgrind(out, "channel_imp::write_audio")
    blocks = args.blocks or writes
    if blocks == 0:
        print("count_per_block.py: no write_audio call was counted", file=sys.stderr)
        return 1
    total = sum(sum(c.values()) for c in counts.values())
    # The board's own share: what ran inside the board library's calls.
    board = sum(sum(c.values()) for obj, c in counts.items()
                if obj and "dssdk" in os.path.basename(obj))
    atomics = collections.Counter()
    for obj, per_address in counts.items():
        if not obj or not os.path.exists(obj):
            continue
        try:
            rmw = atomic_addresses(obj)
        except FileNotFoundError:
            print("count_per_block.py: objdump not found", file=sys.stderr)
            return 1
        atomics[os.path.basename(obj)] = sum(n for a, n in per_address.items() if a in rmw)
    if args.keys:
        print("blocks=%d" % blocks)
        print("instructions_per_block=%.1f" % (total / blocks))
        print("board_instructions_per_block=%.1f" % (board / blocks))
        print("atomic_rmw_per_block=%.2f" % (sum(atomics.values()) / blocks))
        return 0
    print("blocks: %d (write_audio calls)" % blocks)
    print("instructions per block: %.0f (the board's calls %.0f of them)" % (total / blocks,
                                                                            board / blocks))
    print("atomic read-modify-writes per block: %.2f" % (sum(atomics.values()) / blocks))
    for obj, n in atomics.most_common():
        if n:
            print("  in %s: %.2f" % (obj, n / blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
