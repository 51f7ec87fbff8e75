"""What every reader of a result folder shares: the error a folder's problem becomes, the
limits on what is read, and typed access to a parsed JSON document."""

import json
import math
import os
from pathlib import Path
from typing import Any, Optional

from .. import formatting as fmt
from ..model import MAX_FIGURE

# Far above any real run (a full run's files are a few kB; 420 repetitions of all 23
# measurements of a full run make 9752 entries, compared in seconds), far below what
# would take minutes and gigabytes to draw: larger files are refused unread, more entries or rows refused before
# any figure is drawn. Each folder is held to them alone, so a fleet of any size passes.
MAX_INPUT_BYTES = 16 * 1024 * 1024
MAX_ENTRIES = 10_000


class ReportError(Exception):
    """A result folder or file that cannot be read; shown as one line, `<path>: <problem>`."""

    def __init__(self, path: Path | str, problem: str):
        super().__init__(f"{path}: {problem}")
        self.path = str(path)
        self.problem = problem


_MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
_TYPE_NAMES = {dict: "an object", list: "a list", str: "text", bool: "true/false",
               int: "a number", float: "a number", type(None): "null"}


class JsonView:
    """Typed access to a parsed JSON document that names the place of a wrong type.

    A missing key and a JSON null both read as None: the benchmark records a node
    it could not read as null, and older files may lack newer keys.
    """

    def __init__(self, value: Any, file: Path, path: str = ""):
        self.value = value
        self.file = file
        self.path = path

    def __getitem__(self, key: str) -> "JsonView":
        child = f"{self.path}.{key}" if self.path else key
        if self.value is None:
            return JsonView(None, self.file, child)
        self._expect(isinstance(self.value, dict), "an object")
        return JsonView(self.value.get(key), self.file, child)

    @property
    def present(self) -> bool:
        return self.value is not None

    def text(self) -> Optional[str]:
        if self.value is None:
            return None
        self._expect(isinstance(self.value, str), "text")
        return self.value

    def number(self) -> Optional[float]:
        if self.value is None:
            return None
        is_number = isinstance(self.value, (int, float)) and not isinstance(self.value, bool)
        self._expect(is_number and math.isfinite(self.value), "a finite number")
        return float(self.value)

    def figure(self, scale: float = 1.0) -> Optional[float]:
        """A measured figure: FPS, milliseconds or bytes, which are never negative or absurd."""
        number = self.number()
        if number is None:
            return None
        self._expect(0 <= number * scale <= MAX_FIGURE, f"a figure from 0 to {MAX_FIGURE:g}")
        return number * scale

    def flag(self) -> Optional[bool]:
        if self.value is None:
            return None
        self._expect(isinstance(self.value, bool), "true/false")
        return self.value

    def items(self) -> list["JsonView"]:
        if self.value is None:
            return []
        self._expect(isinstance(self.value, list), "a list")
        return [JsonView(v, self.file, f"{self.path}[{i}]") for i, v in enumerate(self.value)]

    def entries(self) -> list[tuple[str, "JsonView"]]:
        if self.value is None:
            return []
        self._expect(isinstance(self.value, dict), "an object")
        return [(k, self[k]) for k in self.value]

    def texts(self) -> list[str]:
        return [item.text() or "" for item in self.items()]

    def required_text(self) -> str:
        value = self.text()
        if value is None:
            raise ReportError(self.file, f"{self.path}: missing")
        return value

    def required_figure(self) -> float:
        value = self.figure()
        if value is None:
            raise ReportError(self.file, f"{self.path}: missing")
        return value

    def _expect(self, ok: bool, wanted: str) -> None:
        if not ok:
            found = _TYPE_NAMES.get(type(self.value), type(self.value).__name__)
            if isinstance(self.value, (int, float)) and not isinstance(self.value, bool):
                found = repr(self.value)
            where = self.path or "top level"
            raise ReportError(self.file, f"{where}: expected {wanted}, found {found}")


def read_input(path: Path) -> bytes:
    """A result folder's file, refused without reading it when above MAX_INPUT_BYTES."""
    try:
        with path.open("rb") as file:
            size = os.fstat(file.fileno()).st_size
            # Bounded read: the file may grow meanwhile, or not be a regular file at all.
            data = file.read(MAX_INPUT_BYTES + 1) if size <= MAX_INPUT_BYTES else b""
    except OSError as error:
        raise ReportError(path, f"cannot read ({error.strerror})") from None
    if size > MAX_INPUT_BYTES or len(data) > MAX_INPUT_BYTES:
        raise ReportError(path, f"{max(size, len(data))} bytes, larger than the "
                                f"{MAX_INPUT_BYTES // 1024 // 1024} MiB this tool reads")
    return data


def check_count(path: Path, count: int, what: str) -> None:
    if count > MAX_ENTRIES:
        raise ReportError(path, f"{count} {what}, more than the {MAX_ENTRIES} this tool reads")


def read_json_document(path: Path) -> Any:
    raw = read_input(path)
    if not raw.strip():
        raise ReportError(path, "empty file")
    try:
        return _displayable(json.loads(raw.decode("utf-8"), parse_constant=_reject_constant))
    except UnicodeDecodeError:
        raise ReportError(path, "not UTF-8 text") from None
    except json.JSONDecodeError as error:
        raise ReportError(path, f"invalid JSON ({error.msg} at line {error.lineno}, "
                                f"column {error.colno})") from None
    except (ValueError, RecursionError) as error:
        raise ReportError(path, f"invalid JSON ({error})") from None


def _reject_constant(name: str) -> None:
    raise ValueError(f"{name} is not a JSON number")


def _displayable(document: Any) -> Any:
    """The document with every key and text shown as fmt.shown shows it: a JSON escape of a
    lone surrogate (\\udcff) is valid JSON, yet no UTF-8 page, table or terminal can hold it.
    Walked without recursion, as the document may nest as deep as the parser allowed."""
    if isinstance(document, str):
        return fmt.shown(document)
    pending = [document]
    while pending:
        node = pending.pop()
        if isinstance(node, dict):
            items = [(fmt.shown(k), v) for k, v in node.items()]
            node.clear()
            node.update((k, fmt.shown(v) if isinstance(v, str) else v) for k, v in items)
            pending.extend(v for v in node.values() if isinstance(v, (dict, list)))
        elif isinstance(node, list):
            for i, v in enumerate(node):
                if isinstance(v, str):
                    node[i] = fmt.shown(v)
                elif isinstance(v, (dict, list)):
                    pending.append(v)
    return document


def ms_per_unit(unit: JsonView) -> float:
    text = unit.text()
    if text is None:
        return 1.0
    if text not in _MS_PER_UNIT:
        raise ReportError(unit.file, f"{unit.path}: unknown time unit {text!r}")
    return _MS_PER_UNIT[text]
