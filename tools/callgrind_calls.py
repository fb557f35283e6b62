#!/usr/bin/env python3
"""Per-call instruction counts from a callgrind output file.

    tools/callgrind_calls.py callgrind.out.N WORD...

For every function whose name contains one of the words: the calls made to it
and the instructions spent inside it and what it calls (summed over every call
site), and their quotient. A profile stopped part-way (callgrind_control -d)
compares between builds by these quotients, not by totals.
"""
import re, sys
path, words = sys.argv[1], sys.argv[2:]
names = {}
calls, incl = {}, {}
cfn = None
pending = None
def name_of(tok):
    m = re.match(r'\((\d+)\)(?: (.*))?', tok)
    if not m: return tok
    if m.group(2): names[m.group(1)] = m.group(2)
    return names.get(m.group(1), m.group(1))
with open(path) as f:
    for line in f:
        line = line.rstrip('\n')
        if line.startswith('fn='):
            name_of(line[3:])
        elif line.startswith('cfn='):
            cfn = name_of(line[4:])
        elif line.startswith('calls='):
            pending = int(line[6:].split()[0])
        elif pending is not None and line and (line[0].isdigit() or line[0] in '+-*'):
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            calls[cfn] = calls.get(cfn, 0) + pending
            incl[cfn] = incl.get(cfn, 0) + cost
            pending = None
for n in sorted(calls, key=lambda k: -incl[k]):
    if any(w in n for w in words):
        c = calls[n]
        print("%14d calls %16d incl %10.1f /call  %s" % (c, incl[n], incl[n] / max(c, 1), n[:150]))
