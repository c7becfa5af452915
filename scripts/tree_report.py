"""The report the tree checks share (check_includes.py, find_unreferenced.py,
check_link_edges.py): one line per finding on standard output, then either
the count on standard error and exit status 1, or the all-clear line and 0.
CI and the checks' tests read these lines as they are.
"""
import argparse
import os
import sys

# The tree this script lies in: what a check reads when no other is named.
TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tree_root(description, argv):
    """The tree a check reads: `--root DIR`, this tree when none is named."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--root', default=TREE)
    return parser.parse_args(argv).root


def at(path, line, message):
    """A finding about one line of a file."""
    return f'{path}:{line}: {message}'


def report(findings, counted, all_clear):
    """Prints the findings and returns the exit status: with any, the count
    ("<n> <counted>") goes to standard error and the status is 1; with none,
    the all-clear line is printed and the status is 0."""
    for finding in findings:
        print(finding)
    if findings:
        print(f'{len(findings)} {counted}', file=sys.stderr)
        return 1
    print(all_clear)
    return 0
