"""`python -m pytolve`: the same command as `pytolve`."""

import sys

from pytolve.cli import main

sys.exit(main())
