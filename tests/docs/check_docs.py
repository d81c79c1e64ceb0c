#!/usr/bin/env python3
"""Checks the documentation against itself and against the programs.

links ROOT: every relative link and #anchor in ROOT/README.md and
ROOT/docs/*.md resolves, anchors taken as GitHub makes them from headings.

options ROOT PAGE PROGRAM [ARG...]: every option that PROGRAM ARG... --help
prints, and that each of its sub-commands' --help prints, appears on PAGE.
"""
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+"[^"]*")?\s*$')
HEADING = re.compile(r'^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
HTML_ANCHOR = re.compile(r'<a\s+(?:name|id)="([^"]+)"')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
FENCE = re.compile(r'^\s{0,3}(```|~~~)')
LONG_OPTION = re.compile(r'(?<![\w-])--[A-Za-z0-9][\w-]*')
SHORT_OPTION = re.compile(r'(?<![\w-])-[A-Za-z](?![\w-])')


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    """GitHub's anchor for a heading: its text without markup, lower case,
    punctuation dropped, spaces made hyphens."""
    text = LINK.sub(lambda m: m.group(0)[m.group(0).index('[') + 1:m.group(0).rindex(']')], heading)
    text = re.sub(r'<[^>]+>', '', text).lower()
    kept = ''.join(c for c in text
                   if c in ' -_' or unicodedata.category(c)[0] in 'LN')
    return kept.replace(' ', '-')


def anchors(text):
    found = set()
    for _, line in prose_lines(text):
        found.update(HTML_ANCHOR.findall(line))
        heading = HEADING.match(line)
        if not heading:
            continue
        base = slug(heading.group(2))
        name, count = base, 0
        while name in found:
            count += 1
            name = f'{base}-{count}'
        found.add(name)
    return found


def links(text):
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub('', line)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in LINK.finditer(line):
            yield number, match.group(1)


def pages(root):
    return [root / 'README.md'] + sorted((root / 'docs').glob('*.md'))


def check_links(root):
    root = root.resolve()
    faults = []
    known = {}
    for page in pages(root):
        for number, target in links(page.read_text(encoding='utf-8')):
            if re.match(r'^[a-z][a-z0-9+.-]*:', target, re.I):
                continue  # another site's address, not checked offline
            path, _, anchor = target.partition('#')
            where = f'{page.relative_to(root)}:{number}: {target}'
            file = (page.parent / path).resolve() if path else page
            if root not in file.parents and file != root:
                faults.append(f'{where}: leaves the repository')
                continue
            if not file.exists():
                faults.append(f'{where}: no such file')
                continue
            if not anchor:
                continue
            if file.suffix != '.md':
                faults.append(f'{where}: an anchor into a file that is no page')
                continue
            if file not in known:
                known[file] = anchors(file.read_text(encoding='utf-8'))
            if anchor not in known[file]:
                faults.append(f'{where}: no heading gives #{anchor}')
    return faults


def help_text(command):
    run = subprocess.run(command + ['--help'], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        raise SystemExit(f'{" ".join(command)} --help ended with status {run.returncode}:\n'
                         f'{run.stdout}{run.stderr}')
    return run.stdout + run.stderr


def subcommands(help_output):
    """Names listed under a "Subcommands:" heading of CLI11's usage."""
    names, listing = [], False
    for line in help_output.splitlines():
        if re.match(r'^\s*subcommands?:\s*$', line, re.I):
            listing = True
        elif listing and re.match(r'^\s+[a-z][\w-]*(\s|$)', line):
            names.append(line.split()[0])
        elif listing and line.strip():
            listing = False
    return names


def check_options(root, page, command):
    text = (root / page).read_text(encoding='utf-8')
    faults = []
    first = help_text(command)
    if not LONG_OPTION.search(first):
        return [f'{" ".join(command)} --help printed no option:\n{first}']
    helps = [(command, first)] + [(command + [name], help_text(command + [name]))
                                  for name in subcommands(first)]
    for asked, output in helps:
        for option in sorted(set(LONG_OPTION.findall(output) + SHORT_OPTION.findall(output))):
            if not re.search(r'(?<![\w-])' + re.escape(option) + r'(?![\w-])', text):
                faults.append(f'{" ".join(asked)} --help prints {option}, which {page} does not mention')
    return faults


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == 'links':
        faults = check_links(Path(arguments[1]))
    elif len(arguments) >= 4 and arguments[0] == 'options':
        faults = check_options(Path(arguments[1]), arguments[2], arguments[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
