#!/usr/bin/env python3
"""Writes the seed corpus (corpus/) from the readable scripts below, and the
fuzzer's dictionary of whole records (records.dict).

Each record is four bytes: kind, a, b, c (harness/record.h). Run it again
after changing a script; the fuzzer starts from these files.

  seeds.py            write corpus/ and records.dict
  seeds.py --show F   print the records of input file F, one per line
"""
import os
import sys

KINDS = ["create", "initialize", "terminate", "erase", "get_info", "get_channel", "dial",
         "hangup", "answer", "write_audio", "attach_listener", "detach_listener",
         "enable_streaming", "pass_through", "simple", "program_listener", "event", "offer",
         "receive", "data_sent", "fail", "call_info_cause", "receive_all", "interleave"]
OPS = ["DivaInitialize", "DivaRegister", "DivaUnregister", "DivaGetNumLineDevices",
       "DivaGetLineDeviceInfo", "DivaListen", "DivaTerminate", "DivaCreateCall",
       "DivaSetCallProperties", "DivaDial", "DivaAnswer", "DivaCloseCall",
       "DivaEnableEchoCanceller", "DivaGetCallInfo", "DivaReceiveData", "DivaSendData",
       "DivaClearDTMFBuffer", "DivaSendDTMF", "DivaSendVoiceFile", "DivaStopSendingVoiceFile",
       "DivaReportDTMF"]


def rec(kind, a=0, b=0, c=0):
    return bytes([KINDS.index(kind), a & 255, b & 255, c & 255])


def event(number, channel=0, parameter=0):
    return rec("event", number + 2, channel, parameter)


def interleave(op, occurrence=0):
    return rec("interleave", OPS.index(op), occurrence)


START = rec("create") + rec("initialize")

SEEDS = {
    "dialled_call": START + rec("attach_listener", 0) + rec("dial", 0) + event(4, 0)
    + rec("enable_streaming", 0) + rec("write_audio", 0, 53) + rec("receive", 0, 2, 53)
    + event(11, 0) + rec("data_sent", 0) + event(13, 0, 0x35) + event(23, 0) + event(24, 0)
    + event(5, 0) + rec("erase"),
    "offered_calls": START + rec("attach_listener", 0) + rec("attach_listener", 1)
    + rec("offer") + event(4, 0) + rec("offer") + rec("offer") + rec("offer") + event(5, 0)
    + rec("terminate") + rec("initialize") + rec("offer") + rec("erase"),
    "restarts_and_failures": START + rec("fail", OPS.index("DivaListen")) + rec("terminate")
    + rec("initialize") + rec("get_info") + rec("get_channel", 255) + rec("get_channel", 1)
    + rec("fail", OPS.index("DivaDial")) + rec("dial", 1) + rec("erase") + rec("create")
    + rec("initialize"),
    "listener_reactions": START
    # on_connected: hang up; on_disconnected: dial again and throw.
    + rec("attach_listener", 0, 0 | 16, 1) + rec("program_listener", 0, 2 | 8, 2)
    + rec("dial", 0) + event(4, 0) + rec("dial", 0) + event(5, 0) + rec("erase"),
    "audio_both_ways": START + rec("attach_listener", 0, 3, 3) + rec("dial", 0)
    + rec("enable_streaming", 0) + rec("write_audio", 0, 213) + rec("write_audio", 0, 0)
    + rec("write_audio", 0, 214) + rec("write_audio", 0, 4, 1) + rec("receive", 0, 4, 100)
    + event(11, 0) + rec("data_sent", 0) + rec("data_sent", 0) + rec("dial", 0) + rec("erase"),
    "writer_during_receive": START + rec("attach_listener", 0) + rec("dial", 0)
    + rec("enable_streaming", 0) + rec("receive", 0, 1, 53) + interleave("DivaReceiveData")
    + rec("write_audio", 0, 53) + event(11, 0) + rec("erase"),
    "offer_during_erase": START + rec("dial", 0) + interleave("DivaReportDTMF") + rec("offer")
    + rec("erase"),
    # A hostile board: lengths beyond the block, offers of the registration
    # handle and of a call a channel holds, with a channel idle and without.
    "hostile_board": START + rec("attach_listener", 0) + rec("attach_listener", 1)
    + rec("attach_listener", 2) + rec("dial", 0) + event(4, 0) + rec("enable_streaming", 0)
    + rec("receive", 128, 8 * 4 + 1, 213) + event(11, 0) + rec("offer", 2, 0)
    + rec("offer", 2, 40) + rec("offer") + rec("offer", 2, 40) + rec("offer", 2, 0)
    + event(5, 0) + rec("erase"),
    "board_thread_during_dial": START + rec("attach_listener", 0) + interleave("DivaCreateCall")
    + event(4, 1) + rec("dial", 0) + event(7, 200) + event(30, 0) + event(-2, 130) + rec("erase"),
}


def dictionary():
    """Whole records the fuzzer may insert: every kind, every interleaving
    point, every event the module handles."""
    tokens = {}
    for kind in KINDS:
        tokens["kind_" + kind] = rec(kind)
    for op in OPS:
        for occurrence in range(3):
            tokens["interleave_%s_%d" % (op, occurrence)] = interleave(op, occurrence)
    for number in (0, 4, 5, 11, 12, 13, 23, 24):
        tokens["event_%d" % number] = event(number, 0)
    tokens["offer_registration"] = rec("offer", 2, 0)
    tokens["offer_held_call"] = rec("offer", 2, 64)
    for choice in range(5):
        tokens["receive_misreported_%d" % choice] = rec("receive", 128, 8 * choice, 213)
    return "".join('%s="%s"\n' % (name, "".join("\\x%02x" % b for b in data))
                   for name, data in tokens.items())


def show(path):
    with open(path, "rb") as f:
        data = f.read()
    for i in range(0, len(data) - 3, 4):
        kind = KINDS[data[i] % len(KINDS)]
        a, b, c = data[i + 1], data[i + 2], data[i + 3]
        extra = ""
        if kind == "interleave":
            extra = "  (%s #%d)" % (OPS[a % len(OPS)], b % 8)
        elif kind == "event":
            extra = "  (event %d)" % (a % 33 - 2)
        elif kind == "offer" and a % 4 == 2:
            extra = "  (a held handle)"
        elif kind == "receive" and a >= 128:
            extra = "  (length misreported)"
        print("%-16s %3d %3d %3d%s" % (kind, a, b, c, extra))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--show":
        show(sys.argv[2])
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(here, "records.dict"), "w") as f:
        f.write("# Whole records of the fuzz input (written by seeds.py).\n" + dictionary())
    return 0


if __name__ == "__main__":
    sys.exit(main())
