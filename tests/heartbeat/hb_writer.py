#!/usr/bin/python3
"""Heartbeat writer: writes 148-byte heartbeat records into a FIFO as a storage process does.

Reads one command a line on standard input and answers one line on standard output:
  pid                      -> its own pid
  write FIFO NAME PARA [key=value ...]
                           -> "ok" once the record is written, "lost" when no reader holds the FIFO
  quit                     -> ends
Keys: flag (hb_flag, default 1), pid (default its own), timeouts (default 3), retcode, detail,
vision (msg_vision, default 1), crc=bad (a wrong msg_crc), len (bytes written, default 148).
The FIFO is opened non-blocking for writing for every record, and each record is written whole.
"""
import errno
import os
import struct
import sys

import crcmod

# CRC-32C, reflected, initial value 0, no final XOR.
crc32c = crcmod.mkCrcFun(0x11EDC6F41, initCrc=0, rev=True, xorOut=0)


def record(name, para, opts):
    head = struct.pack("<5i32s64sB23sI",
                       int(opts.get("flag", 1)), int(opts.get("pid", os.getpid())),
                       int(opts.get("timeouts", 3)), int(opts.get("retcode", 0)),
                       int(opts.get("detail", 0)), name.encode()[:32], para.encode()[:64], 0,
                       b"", int(opts.get("vision", 1)))
    crc = crc32c(head)
    if opts.get("crc") == "bad":
        crc ^= 0x5A5A5A5A
    return head + struct.pack("<I", crc)


def write(path, data):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno == errno.ENXIO:
            return "lost"
        return "error " + e.strerror
    try:
        return "ok" if os.write(fd, data) == len(data) else "short"
    finally:
        os.close(fd)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        if words[0] == "pid":
            answer = str(os.getpid())
        elif words[0] == "write" and len(words) >= 4:
            para = "" if words[3] == "-" else words[3]
            opts = dict(w.split("=", 1) for w in words[4:])
            data = record(words[2], para, opts)
            answer = write(words[1], data[:int(opts.get("len", len(data)))])
        else:
            answer = "bad command"
        print(answer, flush=True)


if __name__ == "__main__":
    main()
