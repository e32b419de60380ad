#!/usr/bin/env python3
# The key store's System V objects of a sandbox root, for the shell cases, as the programs make them
# (platform/tesk/tesk_root_ipc.cpp): the segment at the root's key with the root's mark after the change
# counter, and the one-semaphore set it names.
#   root_objects.py make ROOT   makes them for the folder ROOT (its real path)
#   root_objects.py ids ROOT    prints the ids at ROOT's keys, "SHM SEM", -1 for none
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
keys = {"shm": key(root, 0x20190523), "sem": key(root, 0x20191228)}
if act == "make":
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmat.restype = ctypes.c_void_p
    shm = libc.shmget(keys["shm"], 4096, 0o3000 | 0o600)  # IPC_CREAT | IPC_EXCL
    sem = libc.semget(keys["sem"], 1, 0o3000 | 0o600)
    if shm < 0 or sem < 0:
        sys.exit("no objects made at the keys of " + root)
    # The mark after the counter: magic, the semaphore set's id, the root's device and inode, its path.
    st = os.stat(root)
    mark = struct.pack("<IiQQ", 0x544B5254, sem, st.st_dev, st.st_ino) + root.encode() + b"\0"
    addr = libc.shmat(shm, None, 0)
    if addr is None or addr == ctypes.c_void_p(-1).value:
        sys.exit("the segment at the key of " + root + " could not be attached")
    ctypes.memmove(addr + 64, mark, len(mark))
    sys.exit(0 if libc.shmdt(ctypes.c_void_p(addr)) == 0 else 1)
ids = []
for kind in ("shm", "sem"):
    with open("/proc/sysvipc/" + kind) as table:
        rows = [line.split() for line in table.readlines()[1:]]
    at = [row[1] for row in rows if row[0] == str(keys[kind])]
    ids.append(at[0] if at else "-1")
print(" ".join(ids))
