"""veskdll-tool: vesk's operations on image files, from the command line.

    python3 -m vesk_tool --help

Modules: cli (the command line), operations (the table of operations and the
pipeline of steps), files (reading and writing images), convert (one file
through a pipeline), batch (many files on worker threads or a
dask.distributed cluster), pool (the worker threads), sheet (the contact sheet).
"""
