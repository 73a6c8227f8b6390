#!/usr/bin/env python3
"""Draws the avatar picker's images: the stock portraits (cartoon/ and career/
as data/faces.xml names them, and "<face id>.svg" for the lists) and its tab
images. Run from this folder; the SVGs are committed."""

import os

def svg(size, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'viewBox="0 0 %d %d">\n%s\n</svg>\n' % (size, size, size, size, body))


PORTRAIT_COLOURS = ["#6f9ac5", "#d98c5f", "#6fb58a", "#b07cc6", "#d46a6a", "#c9a646",
                    "#5fb3b3", "#8a8fa3"]


def portrait(colour, career):
    body = ('<rect width="40" height="40" rx="5" fill="%s"/><circle cx="20" cy="15" r="8" '
            'fill="#fff"/><path d="M5 39c1-9 7-14 15-14s14 5 15 14z" fill="#fff"/>' % colour)
    if career:  # a collar and tie
        body += '<path d="M17 26l3 4 3-4 2 13h-10z" fill="%s" opacity="0.8"/>' % colour
    return svg(40, body)


def tab(kind, selected):
    fill = "#4a90d9" if selected else "#c8ccd2"
    mark = ('<circle cx="14" cy="11" r="5" fill="#fff"/>' if kind == "carton" else
            '<rect x="8" y="8" width="12" height="9" rx="2" fill="#fff"/>')
    return svg(28, '<rect width="28" height="22" rx="4" fill="%s"/>%s' % (fill, mark)).replace(
        'height="28" viewBox="0 0 28 28"', 'height="22" viewBox="0 0 28 22"')


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    for i in range(8):
        cartoon, career = portrait(PORTRAIT_COLOURS[i], False), portrait(PORTRAIT_COLOURS[i], True)
        write("cartoon/%d.svg" % (i + 1), cartoon)
        write("career/%d.svg" % (101 + i), career)
        if i > 0:  # 1.svg is the default portrait, drawn apart
            write("%d.svg" % (i + 1), cartoon)
        write("%d.svg" % (101 + i), career)
    for kind in ("carton", "career"):
        write("%sSelected.svg" % kind, tab(kind, True))
        write("%sNormal.svg" % kind, tab(kind, False))


if __name__ == "__main__":
    main()
