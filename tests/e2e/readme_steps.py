#!/usr/bin/env python3
"""Reads README.md's "A first recording" as a user follows it and prints
what to do, one line each: "step N" where a numbered step begins, "key K"
for a key (an xdotool key name), "text T" for words to type, then
"command C" for the shell line of the step that runs murplay and "output O"
for each line shown after it. A <kbd> that names a key is that key; any
other <kbd> is typed as text; "× N" after a <kbd> presses it N times."""
import re
import sys

# The README's names of keys and xdotool's; a single letter is its key.
KEYS = {
    "Esc": "Escape", "Enter": "Return", "Backspace": "BackSpace", "Space": "space",
    "End": "End", "Home": "Home", "Left": "Left", "Right": "Right", "Up": "Up",
    "Down": "Down", "Tab": "Tab",
}
KBD = re.compile(r"<kbd>(.*?)</kbd>(?:(?:&nbsp;|\s)*×(?:&nbsp;|\s)*(\d+))?", re.S)
STEP = re.compile(r"^(\d+)\. ")


def section(text):
    start = text.index("## A first recording\n")
    end = text.index("\n## ", start + 1)
    return re.sub(r"<!--.*?-->", "", text[start:end], flags=re.S)


def main():
    lines = section(open(sys.argv[1], encoding="utf-8").read()).split("\n")
    # The numbered steps and the lines of each.
    steps, current = [], None
    for line in lines:
        m = STEP.match(line)
        if m:
            current = [int(m.group(1)), []]
            steps.append(current)
        if current:
            current[1].append(line)
    out = []
    for number, body in steps:
        text = "\n".join(body)
        command = [i for i, line in enumerate(body) if line.strip().startswith("$ ") and "murplay" in line]
        if command:
            at = command[0]
            out.append("command " + body[at].strip()[2:])
            shown = []
            for line in body[at + 1:]:
                if line.strip() and not line.startswith("       "):
                    break
                shown.append(line[7:])
            while shown and not shown[-1]:
                shown.pop()
            out += ["output " + line for line in shown]
            break
        out.append("step %d" % number)
        for m in KBD.finditer(text):
            name, times = " ".join(m.group(1).split()), int(m.group(2) or 1)
            if name in KEYS or (len(name) == 1 and name.isalpha()):
                out += ["key " + KEYS.get(name, name.lower())] * times
            else:
                out += ["text " + name] * times
    print("\n".join(out))


main()
