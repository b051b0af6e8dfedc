#!/usr/bin/env python3
"""A plain byte-preserving line filter, the script a user might write instead
of the tool: reads DIR/wincmd.ini once, drops the sections named in
DIR/sections.ini (header, entries, blank lines; comments stay; names compared
trimmed and case-insensitively) and writes the file once, in place, without
a sync."""
import sys

directory = sys.argv[1]
with open(directory + "/sections.ini", "rb") as f:
    names = {line.replace(b"\r", b"").strip(b" ").lower() for line in f.read().split(b"\n")}
with open(directory + "/wincmd.ini", "rb") as f:
    data = f.read()

out = []
dropping = False
for line in data.splitlines(keepends=True):
    text = line.lstrip(b" \t")
    if text.startswith(b"["):
        name = text[1:].rstrip(b"\r\n").split(b"]")[0].strip(b" \t").lower()
        dropping = name in names
        if dropping:
            continue
    elif dropping and not text.startswith(b";"):
        continue
    out.append(line)

with open(directory + "/wincmd.ini", "wb") as f:
    f.write(b"".join(out))
