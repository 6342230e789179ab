"""The driver's layers as DEVELOPERS.md draws them: every module listed once, and each
importing only the modules listed before it."""
import ast
import re

from conftest import DRIVER

DEVELOPERS = DRIVER.parent / "DEVELOPERS.md"


def layered_modules(text):
    """The modules of the layers' table, in its order."""
    table = text.split("### The driver's layers", 1)[1].split("\n\n")[2]
    rows = [line for line in table.splitlines() if line.startswith("| ") and not line.startswith("| layer")]
    return [name for row in rows for name in re.findall(r"`(\w+)`", row.rsplit("|", 2)[1])]


def driver_imports(path, modules):
    """The driver's own modules that a module imports."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            found.add(node.module)
    return found & modules


def test_every_module_is_in_one_layer_and_imports_only_from_below():
    order = layered_modules(DEVELOPERS.read_text())
    modules = {path.stem for path in DRIVER.glob("*.py")}
    assert len(order) == len(set(order)), "a module listed twice"
    assert set(order) == modules, {"not listed": modules - set(order), "not a module": set(order) - modules}
    upward = {name: sorted(imported)
              for name in order
              if (imported := {m for m in driver_imports(DRIVER / f"{name}.py", modules)
                               if order.index(m) >= order.index(name)})}
    assert upward == {}
