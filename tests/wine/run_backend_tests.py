"""Runs the Win32 backend's GoogleTest program under Wine in a machine of its own."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_machine import WineMachine, enter_private_machine  # noqa: E402


def main():
    enter_private_machine()
    program = os.path.abspath(sys.argv[1])
    machine = WineMachine()
    try:
        code, out, err = machine.run(program, *sys.argv[2:], timeout=600)
        sys.stdout.write(out.decode("utf-8", "replace"))
        sys.stdout.write(err.decode("utf-8", "replace"))
        return code
    finally:
        machine.close()


if __name__ == "__main__":
    sys.exit(main())
