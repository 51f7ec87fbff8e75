"""Turns a matplotlib SVG file into markup for the inside of an HTML page.

The page must load nothing and refer to nothing outside itself, and several
charts share it: so the XML prolog, the metadata and the namespace
declarations go (HTML's parser puts <svg> in the SVG namespace by itself), and
every id is prefixed with the chart's name so that references stay within
their own chart.
"""

import re


def inline_svg(svg: str, prefix: str) -> str:
    svg = svg[svg.index("<svg"):]
    svg = re.sub(r"<metadata>.*?</metadata>", "", svg, flags=re.DOTALL)
    svg = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", svg)
    svg = svg.replace("xlink:href=", "href=")
    svg = svg.replace(' id="', f' id="{prefix}-')
    svg = svg.replace("url(#", f"url(#{prefix}-").replace('href="#', f'href="#{prefix}-')
    return svg.strip()
