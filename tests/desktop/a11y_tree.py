"""The program's windows as assistive technology sees them over AT-SPI.

  a11y_tree.py dump <application>            every object: role, name, actions, key
  a11y_tree.py press <application> <name>    runs the first action of the named object
  a11y_tree.py select <application> <list> <row>
                                             selects a row through the selection interface
Exits 1 with a message when the application or the object is not found in time.
"""

import sys
import time

import pyatspi


def application(name, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit(f"FAIL: no application {name!r} on the accessibility bus")


def walk(obj, depth=0):
    yield obj, depth
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def actions(obj):
    try:
        act = obj.queryAction()
    except NotImplementedError:
        return []
    return [act.getName(i) for i in range(act.nActions)]


def labelled_by(obj):
    names = []
    for rel in obj.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [rel.getTarget(i).name for i in range(rel.getNTargets())]
    return names


def row(obj):
    states = obj.getState()
    marks = [s for s, flag in (("focusable", pyatspi.STATE_FOCUSABLE),
                               ("focused", pyatspi.STATE_FOCUSED),
                               ("disabled", None)) if flag is not None and states.contains(flag)]
    if not states.contains(pyatspi.STATE_ENABLED):
        marks.append("disabled")
    return {
        "role": obj.getRoleName(),
        "name": obj.name,
        "description": obj.description,
        "actions": actions(obj),
        "labelled_by": labelled_by(obj),
        "states": marks,
        "showing": states.contains(pyatspi.STATE_SHOWING),
    }


def dump(app):
    for obj, depth in walk(app):
        r = row(obj)
        print("  " * depth + f"{r['role']} | {r['name']!r} | {r['description']!r} | "
              f"actions={','.join(r['actions'])} | by={','.join(r['labelled_by'])} | "
              f"{' '.join(r['states'])}")


def find(app, name, roles=None):
    for obj, _ in walk(app):
        if obj.name == name and (roles is None or obj.getRoleName() in roles):
            return obj
    return None


def main(argv):
    app = application(argv[2])
    if argv[1] == "dump":
        dump(app)
    elif argv[1] == "press":
        obj = find(app, argv[3])
        if obj is None:
            sys.exit(f"FAIL: no object named {argv[3]!r}")
        obj.queryAction().doAction(0)
    elif argv[1] == "select":
        obj = find(app, argv[3], ("list",))
        if obj is None:
            sys.exit(f"FAIL: no list named {argv[3]!r}")
        obj.querySelection().selectChild(int(argv[4]))


if __name__ == "__main__":
    main(sys.argv)
