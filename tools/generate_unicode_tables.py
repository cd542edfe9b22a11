#!/usr/bin/env python3
"""Generates the Unicode tables of the core, each from the Unicode version it must follow.

properties: src/pre_processor/unicode/unicode_properties.cpp, for every code point its
    general category and whether it has the White_Space property. The o200k_base split
    pattern is matched with the character classes of the Unicode version that tiktoken's
    regular-expression engine was built with, 16.0.0. Layout: a two-level table.
    kBlockIndex[cp >> kBlockShift] (one byte) picks a block of (1 << kBlockShift) bytes in
    kBlockData; identical blocks are stored once. Each byte holds the category number in
    its low five bits and White_Space in bit 5.

cleaner-classes: the code point ranges of the Unicode classes that the cleaning rules use,
    from Unicode 17.0.0. The cleaner's patterns are written with Unicode-aware `\\d`, `\\s`
    and `\\b`; the regular-expression engine of the core only knows their ASCII meanings, so
    the core spells the classes out as explicit ranges, and the Python reference cleaner of
    the tests uses the very same ranges. Both files are written from one computation:
        src/pre_processor/cleaner/unicode_classes.h
        tests/python/cleaning_unicode_classes.py
    Classes: decimal digit (general category Nd); white space (the White_Space property);
    word character (as in UTS #18): Alphabetic, every mark (M), Nd, Pc and Join_Control.
    When the `regex` package is installed, its own property tables are used as a
    cross-check, and any disagreement stops the script.

General categories come from the `unicodedata2` package, pinned to the table's version so
that the tables do not drift with the Python that runs this script:

    pip install unicodedata2==16.0.0 && python3 tools/generate_unicode_tables.py properties
    pip install unicodedata2==17.0.1 && python3 tools/generate_unicode_tables.py cleaner-classes

`unicodedata2` does not expose binary properties, so the few that are needed are listed
here from the Unicode Character Database (PropList.txt).
"""

import pathlib
import sys

import unicodedata2

PROPERTIES_UNICODE_VERSION = "16.0.0"
CLEANER_UNICODE_VERSION = "17.0.0"
# The unicodedata2 release that carries each version.
UNICODEDATA2_RELEASES = {"16.0.0": "16.0.0", "17.0.0": "17.0.1"}

ROOT = pathlib.Path(__file__).resolve().parent.parent
PROPERTIES_OUTPUT = ROOT / "src/pre_processor/unicode/unicode_properties.cpp"
CPP_OUTPUT = ROOT / "src/pre_processor/cleaner/unicode_classes.h"
PYTHON_OUTPUT = ROOT / "tests/python/cleaning_unicode_classes.py"

BLOCK_SHIFT = 8
# Same order as pre_processor::unicode::GeneralCategory.
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
              "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
              "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"]
WHITE_SPACE_BIT = 0x20

# White_Space (PropList.txt); unchanged since Unicode 6.3.
WHITE_SPACE = [
    (0x0009, 0x000D), (0x0020, 0x0020), (0x0085, 0x0085), (0x00A0, 0x00A0),
    (0x1680, 0x1680), (0x2000, 0x200A), (0x2028, 0x2029), (0x202F, 0x202F),
    (0x205F, 0x205F), (0x3000, 0x3000),
]

# Join_Control (PropList.txt): zero-width non-joiner and joiner.
JOIN_CONTROL = [(0x200C, 0x200D)]

# Other_Alphabetic code points whose general category is not a letter, a mark or a
# letter number (PropList.txt): circled and squared Latin letters, all So.
# Alphabetic = Lu + Ll + Lt + Lm + Lo + Nl + Other_Alphabetic.
OTHER_ALPHABETIC_SYMBOLS = [
    (0x24B6, 0x24E9), (0x1F130, 0x1F149), (0x1F150, 0x1F169), (0x1F170, 0x1F189),
]

LETTER_CATEGORIES = {"Lu", "Ll", "Lt", "Lm", "Lo", "Nl"}
MARK_CATEGORIES = {"Mn", "Mc", "Me"}

def property_bytes():
    white_space = set()
    for first, last in WHITE_SPACE:
        white_space.update(range(first, last + 1))
    index = {name: i for i, name in enumerate(CATEGORIES)}
    out = bytearray(0x110000)
    for cp in range(0x110000):
        value = index[unicodedata2.category(chr(cp))]
        if cp in white_space:
            value |= WHITE_SPACE_BIT
        out[cp] = value
    return out


def two_level(table):
    size = 1 << BLOCK_SHIFT
    blocks, block_of, block_index = [], {}, []
    for start in range(0, len(table), size):
        block = bytes(table[start:start + size])
        if block not in block_of:
            block_of[block] = len(blocks)
            blocks.append(block)
        block_index.append(block_of[block])
    return block_index, blocks


def c_array(values, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def all_code_points():
    return (cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF)


def in_ranges(cp, ranges):
    return any(first <= cp <= last for first, last in ranges)


def to_ranges(code_points):
    ranges = []
    for cp in sorted(code_points):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1] = (ranges[-1][0], cp)
        else:
            ranges.append((cp, cp))
    return ranges


def decimal_digits():
    return {cp for cp in all_code_points() if unicodedata2.category(chr(cp)) == "Nd"}


def word_characters():
    word = set()
    for cp in all_code_points():
        category = unicodedata2.category(chr(cp))
        if (category in LETTER_CATEGORIES or category in MARK_CATEGORIES
                or category in ("Nd", "Pc") or in_ranges(cp, JOIN_CONTROL)
                or in_ranges(cp, OTHER_ALPHABETIC_SYMBOLS)):
            word.add(cp)
    return word


def white_space():
    return {cp for cp in all_code_points() if in_ranges(cp, WHITE_SPACE)}


def cross_check(name, code_points, property_class):
    try:
        import regex
    except ImportError:
        print(f"regex not installed: {name} not cross-checked", file=sys.stderr)
        return
    pattern = regex.compile(property_class)
    disagreeing = [cp for cp in all_code_points()
                   if (cp in code_points) != bool(pattern.match(chr(cp)))]
    if disagreeing:
        shown = ", ".join(f"U+{cp:04X}" for cp in disagreeing[:10])
        sys.exit(f"{name} disagrees with regex's {property_class} at {len(disagreeing)} "
                 f"code points ({shown}); does regex use Unicode {CLEANER_UNICODE_VERSION}?")


def range_rows(items):
    """The items four to a line, each line indented and ending in a comma."""
    return ["    " + ", ".join(items[i:i + 4]) + "," for i in range(0, len(items), 4)]


def cpp_array(name, ranges):
    items = [f"{{0x{first:04X}, 0x{last:04X}}}" for first, last in ranges]
    header = f"inline constexpr std::array<CodePointRange, {len(ranges)}> {name}{{{{"
    return "\n".join([header, *range_rows(items), "}};"])


def python_list(name, ranges):
    items = [f"(0x{first:04X}, 0x{last:04X})" for first, last in ranges]
    return "\n".join([f"{name} = [", *range_rows(items), "]"])


def write_properties():
    block_index, blocks = two_level(property_bytes())
    if len(blocks) > 256:
        sys.exit(f"{len(blocks)} distinct blocks do not fit the one-byte block index")
    data = [b for block in blocks for b in block]
    text = f"""// Generated by tools/generate_unicode_tables.py from Unicode {PROPERTIES_UNICODE_VERSION}; do not edit.
#include "pre_processor/unicode/unicode_properties.h"

namespace pre_processor::unicode::detail {{

static_assert(kBlockShift == {BLOCK_SHIFT});
static_assert(kUnicodeVersion == "{PROPERTIES_UNICODE_VERSION}");

const std::uint8_t kBlockIndex[{len(block_index)}] = {{
{c_array(block_index, 24)}
}};

const std::uint8_t kBlockData[{len(data)}] = {{
{c_array(data, 32)}
}};

}}  // namespace pre_processor::unicode::detail
"""
    PROPERTIES_OUTPUT.write_text(text)
    print(f"{PROPERTIES_OUTPUT}: {len(blocks)} blocks of {1 << BLOCK_SHIFT}, "
          f"{len(block_index) + len(data)} bytes")


def write_cleaner_classes():
    digits, spaces, word = decimal_digits(), white_space(), word_characters()
    cross_check("decimal digit", digits, r"\p{Nd}")
    cross_check("white space", spaces, r"\p{White_Space}")
    cross_check("word character", word,
                r"[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]")
    classes = [("DecimalDigit", to_ranges(digits)), ("WhiteSpace", to_ranges(spaces)),
               ("WordCharacter", to_ranges(word))]
    title = "Code point ranges of the Unicode classes used by the cleaning rules."
    source = f"Generated by tools/generate_unicode_tables.py from Unicode {CLEANER_UNICODE_VERSION}; do not edit."

    cpp = [
        f"// {title}",
        f"// {source}",
        "//",
        "// Decimal digit: general category Nd. White space: the White_Space property.",
        "// Word character: Alphabetic, marks, Nd, Pc and Join_Control.",
        "// Ranges are inclusive, ascending and do not touch one another.",
        "#pragma once",
        "",
        "#include <array>",
        "",
        "namespace pre_processor::cleaner {",
        "",
        "struct CodePointRange {",
        "  char32_t first;",
        "  char32_t last;",
        "};",
        "",
    ]
    for name, ranges in classes:
        cpp += [cpp_array(f"k{name}Ranges", ranges), ""]
    cpp += ["}  // namespace pre_processor::cleaner", ""]
    CPP_OUTPUT.write_text("\n".join(cpp))

    python = [
        f'"""{title}\n\n{source}\n"""',
        "",
    ]
    for name, ranges in classes:
        snake = "".join("_" + c if c.isupper() else c for c in name).lstrip("_").upper()
        python += [python_list(f"{snake}_RANGES", ranges), ""]
    PYTHON_OUTPUT.write_text("\n".join(python))



TABLES = {
    "properties": (PROPERTIES_UNICODE_VERSION, write_properties),
    "cleaner-classes": (CLEANER_UNICODE_VERSION, write_cleaner_classes),
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in TABLES:
        sys.exit(f"usage: {sys.argv[0]} {{{'|'.join(TABLES)}}}")
    version, write = TABLES[sys.argv[1]]
    if unicodedata2.unidata_version != version:
        sys.exit(f"unicodedata2 has Unicode {unicodedata2.unidata_version}, expected {version}: "
                 f"pip install unicodedata2=={UNICODEDATA2_RELEASES[version]}")
    write()


if __name__ == "__main__":
    main()
