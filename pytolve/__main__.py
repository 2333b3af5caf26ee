"""`python -m pytolve`: the same command as `pytolve`."""

import sys

from pytolve.cli import main

if __name__ == "__main__":
    sys.exit(main())
