"""Stand-in for the product's electronic label program in a sandbox root.

Laid at ROOT/opt/kelvane/agent/script/ (sandbox/lay.d/69-environment.sh); finds ROOT from its own
path. Each call appends "modify_electronic_label.py [arg]..." to ROOT/calls. The action
"get_label_from_broad" prints ROOT/electronic_label as it stands when that file exists, else one
default label line.
"""
import os
import sys

# ROOT/calls, should it be missing, is made writable by none but its user, whatever the caller's umask.
os.umask(os.umask(0) | 0o022)

ROOT = os.path.abspath(__file__)
for _ in range(5):
    ROOT = os.path.dirname(ROOT)

with open(os.path.join(ROOT, "calls"), "a", encoding="utf-8") as calls:
    calls.write(" ".join(["modify_electronic_label.py"] + ["[%s]" % a for a in sys.argv[1:]]) + "\n")

if sys.argv[1:] == ["get_label_from_broad"]:
    label = os.path.join(ROOT, "electronic_label")
    if os.path.exists(label):
        with open(label, "rb") as f:
            sys.stdout.buffer.write(f.read())
    else:
        print("BoardType=SANDBOX_BOARD")
