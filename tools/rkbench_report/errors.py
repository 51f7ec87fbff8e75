"""The one kind of failure the command reports as bad input."""

from pathlib import Path


class ReportError(Exception):
    """A result folder or file that cannot be read; shown as one line, `<path>: <problem>`."""

    def __init__(self, path: Path | str, problem: str):
        super().__init__(f"{path}: {problem}")
        self.path = str(path)
        self.problem = problem
