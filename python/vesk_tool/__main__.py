"""python3 -m vesk_tool: the command veskdll-tool."""
import sys

from .cli import COMMAND, main

sys.exit(main(prog=COMMAND))
