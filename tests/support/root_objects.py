#!/usr/bin/env python3
# The key store's System V objects of a sandbox root, for the shell cases, as the programs make them
# (platform/tesk/tesk_root_ipc.cpp): the segment at the root's key with the root's mark after the change
# counter, and the one-semaphore set it names. Read as a file or on standard input (python3 - ARGS...),
# so that another account may run it from a clone it cannot read.
#   root_objects.py make ROOT [MARK [DEV INO]]  makes them for the folder ROOT, marked with ROOT or
#                                     the root MARK (its device and inode 0 for one not laid yet; DEV
#                                     and INO where the caller may not look at MARK, as user 65534 at a
#                                     root of root's)
#   root_objects.py left ROOT         which of them the kernel still has: "shm sem", "shm", "sem" or ""
#   root_objects.py ids ROOT          their keys and ids, "0xKEY ID 0xKEY ID", the segment's first, -1
#                                     for an id of none
# The machine's other objects are never looked at: other programs make and remove theirs.
import ctypes
import os
import struct
import sys


def key(root, fixed):
    h = 2166136261
    for b in root.encode() + fixed.to_bytes(4, "little"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    h = h or 1  # never IPC_PRIVATE
    if h in (0x20190523, 0x20191228):  # nor a key of the node's own objects
        h ^= 0x80000000
    return h - (1 << 32) if h >= 1 << 31 else h


act, root = sys.argv[1], sys.argv[2]
mark_root = sys.argv[3] if len(sys.argv) > 3 else root
keys = {"shm": key(root, 0x20190523), "sem": key(root, 0x20191228)}
if act == "make":
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmat.restype = ctypes.c_void_p
    shm = libc.shmget(keys["shm"], 4096, 0o1000 | 0o600)  # IPC_CREAT
    sem = libc.semget(keys["sem"], 1, 0o1000 | 0o600)
    if shm < 0 or sem < 0:
        sys.exit("no objects made at the keys of " + root)
    # The mark after the counter: magic, the semaphore set's id, the marked root's device and inode, its path.
    if len(sys.argv) > 5:
        dev, ino = int(sys.argv[4]), int(sys.argv[5])
    else:
        try:
            st = os.stat(mark_root)
            dev, ino = st.st_dev, st.st_ino
        except OSError:
            dev = ino = 0
    mark = struct.pack("<IiQQ", 0x544B5254, sem, dev, ino) + mark_root.encode() + b"\0"
    addr = libc.shmat(shm, None, 0)
    if addr is None or addr == ctypes.c_void_p(-1).value:
        sys.exit("the segment at the key of " + root + " could not be attached")
    ctypes.memmove(addr + 64, mark, len(mark))
    sys.exit(0 if libc.shmdt(ctypes.c_void_p(addr)) == 0 else 1)
left, ids = [], []
for kind in ("shm", "sem"):
    with open("/proc/sysvipc/" + kind) as table:
        rows = [line.split() for line in table.readlines()[1:]]
    at = [row[1] for row in rows if row[0] == str(keys[kind])]
    if at:
        left.append(kind)
    ids += ["0x%08x" % (keys[kind] & 0xFFFFFFFF), at[0] if at else "-1"]
print(" ".join(ids if act == "ids" else left))
