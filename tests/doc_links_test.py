#!/usr/bin/env python3
"""README.md and docs/*.md checked against the tree they describe: every
relative link names a file that exists and, with #anchor, a heading of that
page; every `make TARGET` is a target of the Makefile; every path in
backquotes that starts at a top-level directory of the tree names a file or
directory there (a glob, or a placeholder in capitals or <angle
brackets>, is taken as a pattern; a build's outputs are left out); and
README.md links to every page of docs/.
   usage: doc_links_test.py SOURCE_DIR"""
import glob
import os
import re
import sys

root = os.path.realpath(sys.argv[1])
pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
failures = []


def without_code_blocks(text):
    return re.sub(r"^```.*?^```[ \t]*$", "", text, flags=re.S | re.M)


def anchors(path):
    """The ids a Markdown renderer gives the page's headings."""
    seen = {}
    for line in without_code_blocks(open(path, encoding="utf-8").read()).splitlines():
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def make_targets():
    text = open(os.path.join(root, "Makefile"), encoding="utf-8").read()
    return set(re.findall(r"^([A-Za-z0-9][\w.-]*)\s*:(?!=)", text, flags=re.M))


targets = make_targets()
# The source tree's own top-level directories: build trees (build/,
# build-windows/, ...) hold outputs that exist only after a build.
top_level = {name for name in os.listdir(root) if not name.startswith((".", "build"))} | {".ci"}
page_anchors = {}

for page in pages:
    name = os.path.relpath(page, root)
    text = open(page, encoding="utf-8").read()
    prose = without_code_blocks(text)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
        if not os.path.exists(linked):
            failures.append(f"{name}: link to {target}: no file {os.path.relpath(linked, root)}")
            continue
        if anchor:
            if linked not in page_anchors:
                page_anchors[linked] = set(anchors(linked))
            if anchor not in page_anchors[linked]:
                failures.append(f"{name}: link to {target}: no heading #{anchor} in {os.path.relpath(linked, root)}")
    # `make X` in the prose, and make X at the start of a line in a block.
    for target in re.findall(r"`make ([a-z][\w-]*)|^make ([a-z][\w-]*)", text, flags=re.M):
        target = "".join(target)
        if target not in targets:
            failures.append(f"{name}: `make {target}`: no such target in the Makefile")
    for quoted in re.findall(r"`([^`\s]+)`", prose):
        path = quoted.rstrip(".,:;")
        if "/" not in path or path.split("/")[0] not in top_level:
            continue
        if re.search(r"\.(exe|dll|so|a|lib)$", path):
            continue  # a build's output, named inside its build directory
        if re.search(r"[*?\[<]|[A-Z]{3,}", path):
            if not glob.glob(os.path.join(root, re.sub(r"<\w+>|[A-Z]{3,}", "*", path))):
                failures.append(f"{name}: `{quoted}`: nothing in the tree matches")
        elif not os.path.exists(os.path.join(root, path)):
            failures.append(f"{name}: `{quoted}`: no such file or directory in the tree")

# Every page of docs/ is reachable from the front page.
readme_links = re.findall(r"\]\(docs/([^)#\s]+)", without_code_blocks(open(pages[0], encoding="utf-8").read()))
for page in pages[1:]:
    if os.path.basename(page) not in readme_links:
        failures.append(f"README.md: no link to docs/{os.path.basename(page)}")

for failure in failures:
    print(f"FAIL: {failure}")
if not failures:
    print(f"all links, make targets and paths of {len(pages)} pages resolve")
sys.exit(1 if failures else 0)
