"""Runs the Win32 backend's GoogleTest program under Wine in a machine of its own."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_machine import WineMachine, enter_private_machine  # noqa: E402


def verdict(code, text):
    """0 only for a run that reached GoogleTest's summary with nothing failed. The exit code
    alone is not enough under Wine: a program that crashes midway (an unimplemented call, an
    unhandled exception) can still end with 0, and every test after the crash never ran."""
    if code != 0:
        return code
    lines = text.splitlines()
    if not any(line.startswith("[  PASSED  ]") for line in lines):
        print("the test program ended before GoogleTest's summary (a crash?)")
        return 1
    if any(line.startswith("[  FAILED  ]") for line in lines):
        print("a test failed")
        return 1
    return 0


def main():
    enter_private_machine()
    program = os.path.abspath(sys.argv[1])
    machine = WineMachine()
    try:
        code, out, err = machine.run(program, *sys.argv[2:], timeout=600)
        text = out.decode("utf-8", "replace")
        sys.stdout.write(text)
        sys.stdout.write(err.decode("utf-8", "replace"))
        return verdict(code, text)
    finally:
        machine.close()


if __name__ == "__main__":
    sys.exit(main())
