#!/usr/bin/env python3
"""Builds the stand-in icon font used where the Windows icon fonts are missing.

Takes the Material Icons font (Apache-2.0) and its stylesheet of code points, and writes a small
TrueType font "Halvex Icons" with one symbol of the same meaning at each private-use code point
that the desktop's glyph table uses, so an icon drawn by code point shows the right symbol.

usage: build-icon-font.py MaterialIcons-Regular.ttf material-design-icons.css OUT.ttf
"""

import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

FAMILY = "Halvex Icons"

# Code point of the Windows icon fonts -> Material icon names, first present one wins.
GLYPHS = {
    0xE80F: ["home"],
    0xE7F4: ["desktop_windows", "computer"],
    0xE8FD: ["list", "view_list"],
    0xE81C: ["history"],
    0xE713: ["settings"],
    0xE946: ["info"],
    0xE701: ["wifi"],
    0xE968: ["dns", "storage"],
    0xE895: ["sync"],
    0xE72C: ["refresh"],
    0xE71A: ["stop"],
    0xE769: ["pause"],
    0xE768: ["play_arrow"],
    0xE8A7: ["open_in_new", "launch"],
    0xE896: ["download", "file_download"],
    0xE74D: ["delete"],
    0xE73E: ["check"],
    0xE711: ["close", "cancel"],
    0xE7BA: ["warning"],
    0xE72E: ["lock"],
    0xEA18: ["shield", "security"],
    0xE945: ["bolt", "flash_on"],
    0xEB95: ["workspace_premium", "verified_user", "card_membership"],
    0xE74E: ["save"],
    0xE823: ["schedule", "access_time"],
    0xEC05: ["cell_tower", "settings_input_antenna"],
    0xE9F9: ["bar_chart", "insert_chart"],
    0xE95E: ["monitor_heart", "favorite"],
    0xE8B1: ["shuffle", "account_tree"],
    0xE703: ["cast_connected", "cast"],
}


def material_code_points(css_path):
    text = open(css_path, encoding="utf-8").read()
    pattern = re.compile(r'\.material-icons\.([a-z0-9_]+):before\s*\{\s*content:\s*"\\([0-9a-fA-F]+)"')
    return {name: int(code, 16) for name, code in pattern.findall(text)}


def main(source, css, out):
    font = TTFont(source)
    source_cmap = font.getBestCmap()
    names = material_code_points(css)

    wanted = {}
    for code_point, choices in GLYPHS.items():
        for choice in choices:
            glyph = source_cmap.get(names.get(choice, -1))
            if glyph:
                wanted[code_point] = glyph
                break
        else:
            sys.exit(f"build-icon-font: no symbol for U+{code_point:04X} ({', '.join(choices)})")

    options = subset.Options()
    options.layout_features = []  # the ligatures spell icon names; not needed here
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(set(wanted.values())))
    subsetter.subset(font)

    tables = []
    for platform, encoding in ((0, 3), (3, 1)):
        table = CmapSubtable.newSubtable(4)
        table.platformID, table.platEncID, table.language = platform, encoding, 0
        table.cmap = dict(wanted)
        tables.append(table)
    font["cmap"].tables = tables

    name = font["name"]
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17):
            name.removeNames(nameID=record.nameID)
    name.setName(FAMILY, 1, 3, 1, 0x409)
    name.setName("Regular", 2, 3, 1, 0x409)
    name.setName(FAMILY + " Regular", 3, 3, 1, 0x409)
    name.setName(FAMILY, 4, 3, 1, 0x409)
    name.setName("HalvexIcons-Regular", 6, 3, 1, 0x409)
    name.setName("Symbols from Material Icons, Apache License 2.0", 10, 3, 1, 0x409)

    os2 = font["OS/2"]
    os2.usFirstCharIndex = min(wanted)
    os2.usLastCharIndex = max(wanted)

    font.recalcTimestamp = False  # same input, same bytes
    font.save(out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
