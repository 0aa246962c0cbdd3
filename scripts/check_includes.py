#!/usr/bin/env python3
"""Fails on an include that points up or sideways between the units of src/ (and tools/),
and on components (a .h with its .cpp) that include each other, directly or round a circle.

    scripts/check_includes.py [ROOT]          check the tree (default: the repository)
    scripts/check_includes.py --graph [ROOT]  print the units and their arrows as they are
    scripts/check_includes.py --self-test     prove on small trees that it finds each fault

Only quoted includes are ours; <...> are Qt, SQLite and the standard library.
"""

import os
import re
import sys
import tempfile

# Each unit (a folder, one static library) and the units it may include. A unit may always
# include itself. Platform units stand on Qt and SQLite alone, with two exceptions: the
# shell addresses the windows it delivers tray messages to by the form layer's handles, and
# it opens only what the allow-list of platform/urls lets through.
PLATFORM = ["platform/forms", "platform/db", "platform/urls", "platform/shell", "platform/files"]
ALLOWED = {
    "platform/forms": [],
    "platform/db": [],
    "platform/urls": [],
    "platform/shell": ["platform/forms", "platform/urls"],
    "platform/files": [],
    "contacts/store": ["platform/db"],
    "contacts/rules": ["platform/urls"],
    "contacts/vcard": ["contacts/rules", "platform/urls"],
    "ui": PLATFORM,
    "sync": ["platform/db", "platform/urls", "platform/files", "contacts/store", "contacts/rules",
             "contacts/vcard", "todo/tasks"],
    "contacts/window": PLATFORM + ["ui", "contacts/store", "contacts/rules"],
    "todo/tasks": ["platform/files"],
    "todo": PLATFORM + ["ui", "todo/tasks"],
    "settings": PLATFORM + ["ui"],
    "app": PLATFORM + ["ui", "contacts/store", "contacts/rules", "contacts/window", "todo",
                       "todo/tasks", "settings", "contacts/vcard", "sync"],
    "tools": ["platform/db", "platform/files", "contacts/store", "contacts/rules", "contacts/vcard",
              "sync"],
}

# Component circles known and being taken apart elsewhere, each with its reason. A circle
# listed here that no longer exists fails the check too, so the entry goes with the fix.
KNOWN_CIRCLES = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".h", ".cpp")


def unit_of(rel):
    """The unit of a path relative to the root (src/todo/x.h -> todo), or None."""
    parts = rel.split("/")
    if parts[0] == "tools":
        return "tools"
    if parts[0] != "src" or len(parts) < 3:
        return None
    two = "/".join(parts[1:3])
    return two if two in ALLOWED else parts[1] if parts[1] in ALLOWED else None


def sources(root):
    for top in ("src", "tools"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def resolve(root, rel, target):
    """The file an include names: beside the including file, else under src/."""
    for base in (os.path.dirname(rel), "src"):
        candidate = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def includes(root):
    """(file, line, included file) for every quoted include that names one of our files."""
    found = []
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            target = resolve(root, rel, m.group(1))
            if target is not None:
                found.append((rel, text.count("\n", 0, m.start()) + 1, target))
    return found


def circles(edges):
    """The strongly connected groups of more than one component (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    nodes = sorted(set(edges) | {b for bs in edges.values() for b in bs})

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(tuple(sorted(group)))

    sys.setrecursionlimit(10000)
    for v in nodes:
        if v not in index:
            visit(v)
    return groups


def check(root):
    faults = []
    found = includes(root)
    for rel, line, target in found:
        a, b = unit_of(rel), unit_of(target)
        if a is None or b is None or a == b:
            continue
        if b not in ALLOWED[a]:
            allowed = ", ".join(ALLOWED[a]) or "nothing of ours"
            faults.append(f"{rel}:{line}: {a} includes {target} of {b}; {a} may include {allowed}")

    components = {}
    for rel, _, target in found:
        a, b = os.path.splitext(rel)[0], os.path.splitext(target)[0]
        if a != b:
            components.setdefault(a, set()).add(b)
    seen = set()
    for group in circles(components):
        seen.add(group)
        if group in KNOWN_CIRCLES:
            continue
        links = [f"{rel}:{line} -> {target}" for rel, line, target in found
                 if os.path.splitext(rel)[0] in group and os.path.splitext(target)[0] in group
                 and os.path.splitext(rel)[0] != os.path.splitext(target)[0]]
        faults.append("these include each other: " + "; ".join(links))
    for group, reason in KNOWN_CIRCLES.items():
        if group not in seen and all(os.path.isfile(os.path.join(root, g + ".h")) for g in group):
            faults.append(f"the known circle {' <-> '.join(group)} ({reason}) is gone: "
                          "remove it from KNOWN_CIRCLES")
    return faults


def graph(root):
    arrows = {}
    for rel, _, target in includes(root):
        a, b = unit_of(rel), unit_of(target)
        if a and b and a != b:
            arrows.setdefault(a, set()).add(b)
    for unit in ALLOWED:
        print(f"{unit} -> {', '.join(sorted(arrows.get(unit, ()))) or '(nothing of ours)'}")


def self_test():
    cases = {
        "clean": ({"src/platform/db/A.h": "", "src/contacts/store/B.h": '#include "platform/db/A.h"',
                   "src/contacts/store/B.cpp": '#include "contacts/store/B.h"\n#include "B.h"'},
                  []),
        "upwards": ({"src/platform/db/A.h": '#include "contacts/store/B.h"',
                     "src/contacts/store/B.h": ""}, ["platform/db includes"]),
        "sideways": ({"src/todo/T.h": '#include "settings/S.h"', "src/settings/S.h": ""},
                     ["todo includes src/settings/S.h"]),
        "window reaching into another": ({"src/settings/S.cpp": '#include "todo/T.h"',
                                          "src/todo/T.h": ""}, ["settings includes"]),
        "platform sideways": ({"src/platform/files/F.h": '#include "platform/forms/X.h"',
                               "src/platform/forms/X.h": ""}, ["platform/files includes"]),
        "rules stay pure": ({"src/contacts/rules/R.cpp": '#include "ui/Look.h"',
                             "src/ui/Look.h": ""}, ["contacts/rules includes"]),
        "mutual": ({"src/todo/A.h": "", "src/todo/A.cpp": '#include "todo/B.h"',
                    "src/todo/B.h": "", "src/todo/B.cpp": '#include "todo/A.h"'},
                   ["include each other"]),
        "round a circle": ({"src/ui/A.h": '#include "ui/B.h"', "src/ui/B.h": '#include "C.h"',
                            "src/ui/C.h": '#include "ui/A.h"'}, ["include each other"]),
    }
    failed = 0
    for name, (files, expected) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text + "\n")
            # The known circle is not part of these trees.
            faults = [f for f in check(root) if "known circle" not in f]
            ok = (not faults) if not expected else len(faults) == len(expected) and all(
                e in f for e, f in zip(expected, faults))
            print(f"{'ok  ' if ok else 'FAIL'} {name}: {faults or 'clean'}")
            failed += not ok
    return 1 if failed else 0


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if "--self-test" in argv:
        return self_test()
    if "--graph" in argv:
        graph(root)
        return 0
    faults = check(root)
    for fault in faults:
        print(fault)
    if not faults:
        print("includes: every unit includes only the units below it, no components in a circle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
