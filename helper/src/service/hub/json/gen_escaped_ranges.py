#!/usr/bin/env python3
"""Writes escaped_ranges.inc: the code points from U+0080 up that a decoder message shows as
\\u{...} rather than as the character itself.

A code point is escaped when its General_Category is Cc, Cf, Co, Cn (unassigned), Zl, Zp or Zs,
or when it has the Grapheme_Extend property. Surrogates are left out: valid UTF-8 never holds
them.

The character data comes from one of two places:
  --ucd DIR   the Unicode Character Database text files of the wanted version in DIR
              (UnicodeData.txt and DerivedCoreProperties.txt, as unicode.org publishes them);
  otherwise   Python's own unicodedata module. It has no Grapheme_Extend property, so that is
              taken as Mn + Me + Other_Grapheme_Extend, the last from the copy below, which
              belongs to Unicode 14.0.0 (Debian 12's python3); another version needs --ucd.

Usage, from the repository root:
  python3 helper/src/service/hub/json/gen_escaped_ranges.py --ucd DIR \\
      > helper/src/service/hub/json/escaped_ranges.inc
  python3 helper/src/service/hub/json/gen_escaped_ranges.py --check \\
      helper/src/service/hub/json/escaped_ranges.inc
--check compares a committed table with what this machine's data gives. Where the two data
versions differ it cannot judge, so it accepts differences only at code points that are
unassigned in the data at hand (assigned by a later version) or are combining marks (whose
Grapheme_Extend and category later versions have changed), and fails on any other.
"""

import argparse
import re
import sys
import unicodedata

ESCAPED_CATEGORIES = {"Cc", "Cf", "Co", "Cn", "Zl", "Zp", "Zs"}
MARKS = {"Mn", "Mc", "Me"}

# Other_Grapheme_Extend of Unicode 14.0.0 (PropList.txt).
OTHER_GRAPHEME_EXTEND_14 = [
    (0x09BE, 0x09BE), (0x09D7, 0x09D7), (0x0B3E, 0x0B3E), (0x0B57, 0x0B57), (0x0BBE, 0x0BBE),
    (0x0BD7, 0x0BD7), (0x0CC2, 0x0CC2), (0x0CD5, 0x0CD6), (0x0D3E, 0x0D3E), (0x0D57, 0x0D57),
    (0x0DCF, 0x0DCF), (0x0DDF, 0x0DDF), (0x1B35, 0x1B35), (0x200C, 0x200C), (0x302E, 0x302F),
    (0xFF9E, 0xFF9F), (0x1133E, 0x1133E), (0x11357, 0x11357), (0x114B0, 0x114B0),
    (0x114BD, 0x114BD), (0x115AF, 0x115AF), (0x11930, 0x11930), (0x1D165, 0x1D165),
    (0x1D16E, 0x1D172), (0xE0020, 0xE007F),
]


class PythonData:
    def __init__(self):
        self.version = unicodedata.unidata_version
        if self.version != "14.0.0":
            sys.exit(f"unicodedata follows Unicode {self.version}; the Other_Grapheme_Extend "
                     "copy here is 14.0.0's: give --ucd")
        self.source = f"Python's unicodedata (Unicode {self.version})"
        self.other_extend = set()
        for first, last in OTHER_GRAPHEME_EXTEND_14:
            self.other_extend.update(range(first, last + 1))

    def category(self, cp):
        return unicodedata.category(chr(cp))

    def grapheme_extend(self, cp):
        return self.category(cp) in ("Mn", "Me") or cp in self.other_extend


class UcdData:
    def __init__(self, folder):
        self.categories = {}
        first = None
        with open(f"{folder}/UnicodeData.txt", encoding="utf-8") as lines:
            for line in lines:
                fields = line.split(";")
                cp, name, category = int(fields[0], 16), fields[1], fields[2]
                if name.endswith(", First>"):
                    first = cp
                    continue
                start = first if name.endswith(", Last>") else cp
                first = None
                for c in range(start, cp + 1):
                    self.categories[c] = category
        self.extend = set()
        self.version = None
        with open(f"{folder}/DerivedCoreProperties.txt", encoding="utf-8") as lines:
            for line in lines:
                if self.version is None:
                    found = re.match(r"# DerivedCoreProperties-([\d.]+)\.txt", line)
                    if found:
                        self.version = found.group(1)
                data = line.split("#")[0].split(";")
                if len(data) != 2 or data[1].strip() != "Grapheme_Extend":
                    continue
                span = data[0].strip().split("..")
                self.extend.update(range(int(span[0], 16), int(span[-1], 16) + 1))
        if self.version is None:
            sys.exit("DerivedCoreProperties.txt names no version on its first lines")
        self.source = f"the Unicode Character Database {self.version}"

    def category(self, cp):
        return self.categories.get(cp, "Cn")

    def grapheme_extend(self, cp):
        return cp in self.extend


def escaped_ranges(data):
    ranges = []
    for cp in range(0x80, 0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        if data.category(cp) in ESCAPED_CATEGORIES or data.grapheme_extend(cp):
            if ranges and ranges[-1][1] == cp - 1:
                ranges[-1][1] = cp
            else:
                ranges.append([cp, cp])
    return ranges


def render(ranges, data):
    out = [
        "// Generated by gen_escaped_ranges.py from " + data.source + ": do not edit.",
        f"// Unicode version: {data.version}",
        "// Code points from U+0080 up that a quoted value in a message shows as \\u{...}: grapheme",
        "// extenders and everything that does not print (unassigned, format, private use, separators).",
        "constexpr std::pair<char32_t, char32_t> kEscapedRanges[] = {",
    ]
    line = "   "
    for first, last in ranges:
        item = f" {{0x{first:X}, 0x{last:X}}},"
        if len(line) + len(item) > 100:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out.append("};")
    return "\n".join(out) + "\n"


def read_table(path):
    with open(path, encoding="utf-8") as text:
        pairs = re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text.read())
    covered = set()
    for first, last in pairs:
        covered.update(range(int(first, 16), int(last, 16) + 1))
    return covered


def check(path, data):
    committed = read_table(path)
    here = set()
    for first, last in escaped_ranges(data):
        here.update(range(first, last + 1))
    unexplained = [cp for cp in sorted(committed ^ here)
                   if data.category(cp) != "Cn" and data.category(cp) not in MARKS]
    for cp in unexplained[:20]:
        shown = "escaped" if cp in committed else "shown as is"
        print(f"U+{cp:04X} ({data.category(cp)} in {data.source}) is {shown} in {path}")
    if unexplained:
        print(f"{len(unexplained)} code points differ where {data.source} decides")
        return 1
    differing = len(committed ^ here)
    print(f"{path} agrees with {data.source} but for {differing} code points that later "
          "versions assigned or whose marks they changed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ucd", metavar="DIR", help="UnicodeData.txt and DerivedCoreProperties.txt")
    parser.add_argument("--check", metavar="FILE", help="compare a committed table instead")
    args = parser.parse_args()
    data = UcdData(args.ucd) if args.ucd else PythonData()
    if args.check:
        return check(args.check, data)
    sys.stdout.write(render(escaped_ranges(data), data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
