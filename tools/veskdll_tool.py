#!/usr/bin/env python3
"""veskdll-tool from a checkout: runs the package vesk_tool as built in
$VESKDLL_MODULE_DIR, else in this project's build/py3, else as installed.

    python3 tools/veskdll_tool.py --help
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
for folder in (os.environ.get("VESKDLL_MODULE_DIR"), os.path.join(HERE, os.pardir, "build", "py3")):
    if folder and os.path.isdir(os.path.join(folder, "vesk_tool")):
        sys.path.insert(0, os.path.abspath(folder))
        break

from vesk_tool.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
