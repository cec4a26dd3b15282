#!/usr/bin/env python3
"""List the functions of src/ longer than a limit (default 150 lines).

A function is a brace block opened at namespace level (outside any function,
class or initializer) after a parameter list; its length runs from the line
of its name to the line of its closing brace. Comments, string and character
literals are skipped. Exit status 1 when any function is longer than the
limit; each one is printed as "file:line: name: N lines".
With --baseline FILE (lines "file: name: N lines", as --write-baseline
writes them) only a function missing from it, or longer than it says,
counts: the list of long functions that are still to be split may only shrink.
Usage: check_function_length.py ROOT [--limit N] [--baseline FILE] [--write-baseline FILE]
"""
import os
import re
import sys


def strip(text):
    """The text with comments, strings and characters blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            k = text.find("(", i)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()) and text[i - 1] not in "uUL":
                out.append(c)  # digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(text):
    """(name, first line, last line) of every function body at namespace level."""
    s = strip(text)
    found = []
    # Kinds of the open braces: 'ns' (namespace, extern block), 'type'
    # (class body), a (name, first line) tuple for a function body, 'other'.
    stack = []
    start = 0   # where the current declaration began
    for m in re.finditer(r"[{};]", s):
        c, pos = m.group(), m.start()
        inside_fn = any(k != "ns" and k != "type" for k in stack)
        if c == "{":
            if inside_fn:
                stack.append("other")
                continue
            head = s[start:pos]
            words = head.split()
            h = " ".join(words)
            if re.search(r"\bnamespace\b", h) or re.match(r'^extern\s*$', h):
                stack.append("ns")
            elif re.search(r"\b(struct|class|union|enum)\b[^()]*$", h):
                stack.append("type")
            elif ")" in h and not h.rstrip().endswith("=") and not re.search(r"=\s*$", h):
                nm = re.findall(r"([~\w:]+(?:operator\s*\S+)?)\s*\(", h)
                name = nm[0] if nm else "?"
                first = s.count("\n", 0, start + len(head) - len(head.lstrip())) + 1
                stack.append(("fn", name, first))
            else:
                stack.append("other")
            start = pos + 1
        elif c == "}":
            if stack:
                top = stack.pop()
                if isinstance(top, tuple):
                    last = s.count("\n", 0, pos) + 1
                    found.append((top[1], top[2], last))
            if all(k in ("ns", "type") for k in stack):
                start = pos + 1
        elif not inside_fn:
            start = pos + 1
    return found


def long_functions(root, limit):
    bad = []
    for dirpath, _, files in os.walk(os.path.join(root, "src")):
        for f in sorted(files):
            if not f.endswith((".cpp", ".hpp", ".h", ".inc")):
                continue
            path = os.path.join(dirpath, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for name, first, last in functions(text):
                length = last - first + 1
                if length > limit:
                    bad.append((length, os.path.relpath(path, root), first, name))
    return sorted(bad, key=lambda b: (-b[0], b[1], b[2]))


def main():
    args = sys.argv[1:]
    root = args.pop(0)
    limit, baseline, write = 150, None, None
    while args:
        flag, value = args.pop(0), args.pop(0)
        if flag == "--limit":
            limit = int(value)
        elif flag == "--baseline":
            baseline = value
        elif flag == "--write-baseline":
            write = value
    bad = long_functions(root, limit)
    if write:
        with open(write, "w") as fh:
            for length, path, _, name in bad:
                fh.write(f"{path}: {name}: {length} lines\n")
        return 0
    allowed = {}
    if baseline:
        with open(baseline) as fh:
            for line in fh:
                m = re.match(r"^(\S+): (.+): (\d+) lines$", line.strip())
                if m:
                    key = (m.group(1), m.group(2))
                    allowed[key] = max(allowed.get(key, 0), int(m.group(3)))
    status = 0
    for length, path, first, name in bad:
        if length > allowed.get((path, name), 0):
            print(f"{path}:{first}: {name}: {length} lines")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
