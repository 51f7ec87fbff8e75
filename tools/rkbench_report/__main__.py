"""`python3 -m rkbench_report`: the command of tools/rk3576-bench-report."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
