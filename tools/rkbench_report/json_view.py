"""Typed access to a parsed JSON document that names the place of a wrong type.

A missing key and a JSON null both read as None: the benchmark records a node
it could not read as null, and older files may lack newer keys.
"""

import math
from pathlib import Path
from typing import Any, Optional

from .errors import ReportError
from .model import MAX_FIGURE

_TYPE_NAMES = {dict: "an object", list: "a list", str: "text", bool: "true/false",
               int: "a number", float: "a number", type(None): "null"}


class JsonView:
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

    def _expect(self, ok: bool, wanted: str) -> None:
        if not ok:
            found = _TYPE_NAMES.get(type(self.value), type(self.value).__name__)
            if isinstance(self.value, (int, float)) and not isinstance(self.value, bool):
                found = repr(self.value)
            where = self.path or "top level"
            raise ReportError(self.file, f"{where}: expected {wanted}, found {found}")
