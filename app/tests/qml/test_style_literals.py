"""Sizes and colours of the QML documents come from the Style singleton (src/qml/style/Style.qml).

A binding of a size property (x, y, width, height, margins, paddings, spacings, radii, border
widths, offsets, font sizes, cell sizes, a canvas' line width) may hold no number but 0, a
multiple of a Style entry ("2 * Style.gu") or a divisor ("/ 2", for centring). No document but
Style.qml writes a colour ("#rrggbb", Qt.rgba, Qt.hsla, Qt.lighter, Qt.darker, a colour name).
"""

import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
QML_ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "src", "qml"))
STYLE_DIR = os.path.join(QML_ROOT, "style")

SIZE = (r"(?:x|y|width|height|\w+Width|\w+Height|radius|spacing|rowSpacing|columnSpacing|padding"
        r"|\w+Padding|\w*[mM]argins?(?:\.\w+)?|\w+Offset|border\.width|sourceSize\.(?:width|height)"
        r"|(?:\w+\.)?pixelSize|(?:\w+\.)?pointSize|lineWidth|borderWidth"
        r"|Layout\.\w+Margin)")
# "name: value" (a binding) or ".name = value" (a script assignment), up to ";" or the line's end.
BINDING = re.compile(r"(?:^\s*|[{;]\s*)(?:readonly\s+)?(?:property\s+\w+\s+)?(?:anchors\.)?(" + SIZE + r")\s*:\s*([^;{}]+)")
ASSIGNMENT = re.compile(r"\.(" + SIZE + r")\s*=\s*([^;]+)")
NUMBER = re.compile(r"(?<![\w.])\d+(?:\.\d+)?(?![\w.])")
# A multiple of a Style entry, a divisor, a small count (under one grid unit) times another size, and
# the operand of a comparison.
ALLOWED = [re.compile(p) for p in (r"\d+(?:\.\d+)?\s*\*\s*Style\.\w+", r"Style\.\w+\s*\*\s*\d+(?:\.\d+)?",
                                   r"/\s*\d+(?:\.\d+)?", r"\.\d+(?:\.\d+)?",
                                   r"(?<![\w.])[1-7]\s*\*(?=\s*[A-Za-z_(])", r"(?<=[\w)])\s*\*\s*[1-7](?![\w.])",
                                   r"[=!<>]=*\s*\d+(?:\.\d+)?")]
COLOUR = re.compile(r"#[0-9a-fA-F]{3,8}\b|\bQt\.(?:rgba|hsla|hsva|lighter|darker|tint)\s*\("
                    r"|\bcolou?r\s*:\s*\"(?!transparent\")[a-zA-Z]+\"")


def literal_sizes(line):
    """The numbers of one QML line that are pixel sizes written outside Style."""
    code = line.split("//", 1)[0]
    code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', code)  # texts are not sizes
    found = []
    for match in list(BINDING.finditer(code)) + list(ASSIGNMENT.finditer(code)):
        value = match.group(2)
        for allowed in ALLOWED:
            value = allowed.sub(" ", value)
        found += [n for n in NUMBER.findall(value) if float(n) != 0]
    return found


def literal_colours(line):
    code = line.split("//", 1)[0]
    return COLOUR.findall(code)


def documents():
    for folder, _, names in os.walk(QML_ROOT):
        if os.path.abspath(folder) == STYLE_DIR:
            continue
        for name in sorted(names):
            if name.endswith(".qml"):
                yield os.path.join(folder, name)


class RuleTest(unittest.TestCase):
    """The rule itself: what it takes for a literal size or colour and what it lets through."""

    def test_sizes(self):
        cases = [
            ("    height: 72", ["72"]),
            ("        anchors.rightMargin: 16", ["16"]),
            ("    implicitHeight: 64 + description.implicitHeight", ["64"]),
            ("            x: control.checked ? parent.width - width - 3 : 3", ["3", "3"]),
            ("        border.width: area.activeFocus ? 2 : 1", ["2", "1"]),
            ("                labelsFont.pixelSize: 9", ["9"]),
            ("        ctx.lineWidth = 8", ["8"]),
            ("            Layout.topMargin: 20", ["20"]),
            ("            margins.left: 4", ["4"]),
            ("        width: 390; height: 160", ["390", "160"]),
            ("    height: 5 * Style.gu", []),
            ("    width: Style.grid1 - 4 * Style.gu", []),
            ("        y: (parent.height - height) / 2", []),
            ("            margins.top: 0", []),
            ("    height: Style.controlHeight * continentsModel.rowCount", []),
            ("    height: 40 * continentsModel.rowCount", ["40"]),
            ("    implicitWidth: column === 2 ? panel.fifth : panel.fifth * 2", []),
            ("    height: rows > 4 ? 60 : 40", ["60", "40"]),
            ("    readonly property int fixedWidth: content.implicitWidth + 100", ["100"]),
            ("    property int keepLines: 20", []),
            ("    opacity: 0.5", []),
            ("    text: \"width: 40\"", []),
            ("    currentIndex: 2", []),
            ("    // width: 40", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(literal_sizes(line), expected)

    def test_colours(self):
        cases = [
            ('    color: "#F4F4F4"', 1),
            ("    color: Qt.rgba(0, 0, 0, 0.12)", 1),
            ('    color: "white"', 1),
            ('    color: "transparent"', 0),
            ("    color: Style.grey_light", 0),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(len(literal_colours(line)), expected)


class DocumentsTest(unittest.TestCase):
    def test_no_literal_sizes_or_colours_outside_style(self):
        found = []
        for path in documents():
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    what = literal_sizes(line) + literal_colours(line)
                    if what:
                        found.append(f"{os.path.relpath(path, QML_ROOT)}:{number}: {line.strip()}")
        self.assertTrue(any(True for _ in documents()), "no QML documents under " + QML_ROOT)
        self.assertEqual(found, [], "sizes or colours written outside Style:\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
