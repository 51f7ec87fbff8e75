"""The parts every page shares: its frame, its style, and tables whose text is escaped.

Every text that comes from a result file goes through html.escape; only
markup built here is passed on as Markup.
"""

import html
from typing import Iterable, Optional, Union

from .charts import Chart
from .model import Measurement


class Markup(str):
    """HTML that is already safe to place in a page."""


Cell = Union[str, Markup]

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 1250px; color: #222;
       padding: 0 1em; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: 0.2em; margin-top: 1.6em; }
h3 { margin-bottom: 0.3em; }
.sub { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.4em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td { background: #fdecea; }
tr.partial td { background: #fff6e0; }
tr.flagged td { background: #fff6e0; }
.status-failed { color: #b71c1c; font-weight: bold; }
.box { border-left: 6px solid; padding: 0.6em 1em; margin: 0.8em 0; border-radius: 3px; }
.box ul { margin: 0.3em 0; padding-left: 1.3em; }
.box h2, .box h3 { border: none; margin: 0 0 0.3em; }
.warning { border-color: #d32f2f; background: #fdecea; }
.notice { border-color: #f9a825; background: #fff8e1; }
.ok { border-color: #388e3c; background: #edf7ed; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(520px, 1fr)); gap: 1em; }
.charts.wide { grid-template-columns: 1fr; }
.scroll { overflow-x: auto; }
.compact table { font-size: 0.8em; }
.err { font-size: 0.85em; color: #555; }
figure { margin: 0; border: 1px solid #ddd; padding: 0.5em; background: #fff; }
figure svg { width: 100%; height: auto; }
figcaption { font-size: 0.85em; color: #555; }
code, .mono { font-family: ui-monospace, monospace; font-size: 0.9em; word-break: break-all; }
.kv th { width: 14em; }
"""


def esc(value: object) -> Markup:
    return value if isinstance(value, Markup) else Markup(html.escape(str(value)))


def page(title: str, body: Iterable[str]) -> str:
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{esc(title)}</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n"
            + "\n".join(body) + "\n</body>\n</html>\n")


def table(headers: list[str], rows: Iterable[list[Cell]], row_classes: Optional[list[str]] = None,
          numeric: Iterable[int] = ()) -> Markup:
    numeric = set(numeric)
    head = "".join(f"<th>{esc(h)}</th>" for h in headers)
    lines = []
    for i, row in enumerate(rows):
        css = row_classes[i] if row_classes and row_classes[i] else ""
        cells = "".join(f'<td class="num">{esc(c)}</td>' if j in numeric else f"<td>{esc(c)}</td>"
                        for j, c in enumerate(row))
        lines.append(f'<tr class="{css}">{cells}</tr>' if css else f"<tr>{cells}</tr>")
    return Markup(f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(lines)
                  + "\n</tbody>\n</table>")


def key_values(pairs: Iterable[tuple[str, Cell]]) -> Markup:
    rows = "".join(f"<tr><th>{esc(k)}</th><td>{esc(v)}</td></tr>" for k, v in pairs)
    return Markup(f'<table class="kv"><tbody>{rows}</tbody></table>')


def box(kind: str, heading: str, items: list[Cell]) -> Markup:
    lines = "".join(f"<li>{esc(item)}</li>" for item in items)
    return Markup(f'<div class="box {kind}"><h3>{esc(heading)}</h3><ul>{lines}</ul></div>')


def charts_section(charts: list[Chart], wide: bool = False) -> Markup:
    figures = "".join(f'<figure id="{esc(c.stem)}">{c.svg}<figcaption>{esc(c.title)} '
                      f'({esc(c.stem)}.png, {esc(c.stem)}.svg)</figcaption></figure>'
                      for c in charts)
    return Markup(f'<div class="charts{" wide" if wide else ""}">{figures}</div>')


def status(m: Measurement) -> Markup:
    if not m.success:
        return Markup(f'<span class="status-failed">FAILED</span>: {esc(m.error)}')
    if m.partial:
        return Markup(f"partial: {esc(m.error)}")
    return Markup("OK")


def row_class(m: Measurement) -> str:
    return "failed" if not m.success else "partial" if m.partial else ""
