"""Small source trees for the tests of the tree checks in scripts/."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile

SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'scripts')
# The checks import their shared modules (tree_report, the include tables)
# from their own folder, as Python finds them when a check runs as a program.
sys.path.insert(0, SCRIPTS)


def write_tree(root, files):
    """Writes each file (path under root -> text), making its folders."""
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def run_on_tree(script, files):
    """The script's exit status and standard output on a tree of the files
    (`--root`), run in this process: a process per case cost most of a
    test's time."""
    spec = importlib.util.spec_from_file_location(script[:-3], os.path.join(SCRIPTS, script))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    out = io.StringIO()
    with tempfile.TemporaryDirectory() as root, contextlib.redirect_stdout(out), \
            contextlib.redirect_stderr(io.StringIO()):
        write_tree(root, files)
        code = module.main(['--root', root])
    return code, out.getvalue()
