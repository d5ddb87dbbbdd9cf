"""Fails when a file includes a header of a layer above its own.

A file's layer is read from its folder: the first entry of LAYERS whose folder holds it. A header is
found as the compiler finds it: a quoted name beside the including file first, then under the public
include folders of every layer. Names found nowhere in the layers (the standard library, the
toolkits, generated files) are not judged.

Usage: check_includes.py <source tree>
"""

import pathlib
import re
import sys

# Bottom to top: each layer may include its own headers and those of the layers before it.
# Folders on one line are backends beside each other.
LAYERS = [
    ["core"],
    ["browser_host/common"],
    ["browser_host/webkitgtk", "browser_host/webview2"],
    ["shell/backend"],
    ["shell/gtk", "shell/win32"],
    ["native"],
]

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path, root):
    if not path.is_relative_to(root):
        return None
    relative = path.relative_to(root).as_posix()
    for index, folders in enumerate(LAYERS):
        for folder in folders:
            if relative.startswith(folder + "/"):
                return index, folder
    return None


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    missing = [folder for folders in LAYERS for folder in folders if not (root / folder).is_dir()]
    if missing:
        # A folder that moved must move in the list too, or its files would go unchecked.
        print("layer folders not found: " + ", ".join(missing))
        return 1

    files = sorted(
        path
        for folders in LAYERS
        for folder in folders
        for path in (root / folder).rglob("*")
        if path.is_file() and path.suffix in SOURCE_SUFFIXES
    )
    # "zarn/url.hpp" -> the file under some layer's include folder.
    public = {}
    for path in files:
        parts = path.relative_to(root).parts
        if "include" in parts:
            public.setdefault(pathlib.PurePosixPath(*parts[parts.index("include") + 1 :]).as_posix(), path)

    upward = []
    for path in files:
        own, own_folder = layer_of(path, root)
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            beside = path.parent / name
            header = beside if quote == '"' and beside.is_file() else public.get(name)
            if header is None:
                continue
            found = layer_of(header.resolve(), root)
            if found and found[0] > own:
                upward.append(
                    f"{path.relative_to(root)}:{number}: includes {name} of {found[1]}/ (layer {found[0] + 1}), "
                    f"above {own_folder}/ (layer {own + 1})"
                )

    for line in upward:
        print(line)
    print(f"{len(files)} files in {len(LAYERS)} layers, {len(upward)} includes pointing up")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
