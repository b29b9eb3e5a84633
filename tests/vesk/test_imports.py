"""The modules of vesk and vesk_tool import one another without a circle,
counting imports inside functions too (a circle works only while every
import in it stays where it is), but not those for type checkers alone."""
import ast
import os
import sys

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402


def _modules(root):
    """{dotted name: path} of every module of the package in the folder root."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".py", ".so")):  # an extension module is a module too, importing nothing here
                stem = name[:-3] if name.endswith(".py") else name.split(".")[0]
                relative = os.path.relpath(os.path.join(folder, stem), os.path.dirname(root)).split(os.sep)
                if relative[-1] == "__init__":
                    relative = relative[:-1]
                found[".".join(relative)] = os.path.join(folder, name)
    return found


def _imports(name, path, known):
    """The modules among `known` that the module `name` imports, anywhere in it."""
    package = name if path.endswith("__init__.py") else name.rpartition(".")[0]
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    found = set()
    for guard in ast.walk(tree):
        if isinstance(guard, ast.If) and ast.unparse(guard.test) in ("TYPE_CHECKING", "typing.TYPE_CHECKING"):
            guard.body = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                parts = package.split(".")[:len(package.split(".")) - node.level + 1]
                base = ".".join(parts + ([node.module] if node.module else []))
            # `from package import module` imports the module; `from module import name` the module.
            targets = [base + "." + alias.name if base + "." + alias.name in known else base for alias in node.names]
        else:
            continue
        found.update(target for target in targets if target in known and target != name)
    return found


def test_no_circle_of_imports():
    # The tool sits beside the package, where the build puts it (an install may leave it out).
    root = os.path.dirname(vesk.__file__)
    tool = os.path.join(os.path.dirname(root), "vesk_tool")
    known = {**_modules(root), **(_modules(tool) if os.path.isdir(tool) else {})}
    graph = {name: _imports(name, path, known) if path.endswith(".py") else set() for name, path in known.items()}
    assert graph["vesk.dask"] >= {"vesk._tiles", "vesk._file_writers"}  # the walk sees imports

    def circle_from(start):
        path, stack = [], [(start, iter(sorted(graph[start])))]
        on_path = {start}
        path.append(start)
        while stack:
            node, rest = stack[-1]
            following = next(rest, None)
            if following is None:
                stack.pop()
                on_path.discard(path.pop())
                continue
            if following == start:
                return path + [start]
            if following not in on_path and following > start:  # each circle found from its least module
                on_path.add(following)
                path.append(following)
                stack.append((following, iter(sorted(graph[following]))))
        return None

    circles = [circle for circle in map(circle_from, sorted(graph)) if circle]
    assert circles == [], "circles of imports: " + "; ".join(" -> ".join(circle) for circle in circles)
