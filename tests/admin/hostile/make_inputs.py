#!/usr/bin/python3
"""Writes the hostile administration pages and page scripts the client must
refuse or survive, into a directory: pages (.xrc, plain text; a server
enciphers them, `orvsimserver --page FILE` serves one) and scripts for the
page-script runner (`orvscript FILE`). Each is made here rather than kept,
as some are megabytes; the small ones are also the smallest known inputs of
their kind, for fuzzing corpora.

    tests/admin/hostile/make_inputs.py DIR
"""

import os
import sys


def page(script=b"", controls=b""):
    """A page whose dialog holds `controls` and whose script is `script` (bytes
    or text)."""
    if isinstance(script, str):
        script = script.encode()
    if isinstance(controls, str):
        controls = controls.encode()
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n'
            b'<resource xmlns="http://www.wxwidgets.org/wxxrc">\n'
            b'<object class="wxDialog" name="mainDialog"><title>t</title>'
            b'<object class="wxBoxSizer"><orient>wxVERTICAL</orient>' + controls + b'</object></object>\n'
            b'<object class="script" name="script"><![CDATA[' + script + b']]></object>\n'
            b'</resource>\n')


def entities(levels):
    dtd = '<!DOCTYPE resource [<!ENTITY e0 "<x/>">'
    dtd += "".join('<!ENTITY e%d "<x>&e%d;</x>">' % (i, i - 1) for i in range(1, levels))
    return page(controls="&e%d;" % (levels - 1)).replace(b"\n<resource", (dtd + "]>\n<resource").encode(), 1)


PAGE_BYTES = 2 << 20  # the most a page may be

INPUTS = {
    # Layouts nested deeper than the loader's stack, directly and through
    # the document type's entities; an object that refers to itself.
    "deep-layout.xrc": lambda: page(controls="<x>" * 30000 + "</x>" * 30000),
    "deep-controls.xrc": lambda: page(controls='<object class="wxPanel">' * 30000 + "</object>" * 30000),
    "deep-entities.xrc": lambda: entities(30000),
    "self-reference.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxPanel" name="loop">'
                                                '<object_ref ref="loop"/></object></object>'),
    # Scripts too long to read or to parse.
    "long-script.xrc": lambda: page("var a = 0\n" + "++a\n" * 3000000),
    "many-lines.xrc": lambda: page("var a = 0\n" + "++a\n" * 500000),
    # One line the toolkit's XML reader copies block by block: seconds.
    "one-long-line.xrc": lambda: page("var a = 0\n" + "++a;" * 150000 + ")"),
    # As large as a page may be, the bulk of it one run of markup the XML
    # reader reads again for every block of it (a comment, an attribute
    # value), or many texts each within what one may cost: seconds each.
    "long-comment.xrc": lambda: page(controls="<!--" + "x" * (PAGE_BYTES - 600) + "-->"),
    "long-attribute.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxStaticText" name="'
                                                + "x" * (PAGE_BYTES - 700) + '"/></object>'),
    "many-texts.xrc": lambda: page(controls=('<object class="sizeritem"><object class="wxStaticText"><label>'
                                             + ("x" * 63 + "\n") * 2800 + "</label></object></object>") * 11),
    # One element of 32,000 attributes, which the reader keeps in a list it
    # walks for each one it adds.
    "many-attributes.xrc": lambda: page(controls='<object class="sizeritem"' + ' a=""' * 32000 + "/>"),
    # A script that runs again at every answer of its server (which answers
    # at once), each time until its limits end it.
    "busy-callbacks.xrc": lambda: page('def spin(result) {\n    RemoteExec("again", "spin")\n    while (true) { }\n}\n'
                                       'RemoteExec("first", "spin")\n'),
    "long-script.script": lambda: ("var a = 0\n" + "++a\n" * 3000000).encode(),
    # A chain of functions each holding the one before, longer than a stack
    # can free recursively.
    "chain.script": lambda: b"var f = fun() { 0 }\nfor (var i = 0; i < 150000; ++i) { var g = f\nf = fun[g]() { g() } }\n",
    "chain.xrc": lambda: page("var f = fun() { 0 }\nfor (var i = 0; i < 3000000; ++i) { var g = f\nf = fun[g]() { g() } }"),
    # A few costly steps: 26 doublings, fewer steps than one reading of the
    # clock used to wait for.
    "doubling.script": lambda: ("var s = \"x\"\n" + "s = s + s\n" * 26).encode(),
    "doubling.xrc": lambda: page("var s = \"x\"\nwhile (true) { s = s + s }"),
    # Text the toolkit's UTF-8 reader lets through: a surrogate, and a code
    # point beyond U+10FFFF.
    "surrogate.xrc": lambda: page(controls=b'<object class="sizeritem"><object class="wxStaticText">'
                                           b'<label>\xed\xa0\x80</label></object></object>'),
    "beyond-unicode.xrc": lambda: page(script=b'Log("\xf4\x90\x80\x80")'),
    # Within the shape of a page: an HTML window whose markup (text to the
    # page) nests deeper than the toolkit's HTML reader's stack, one that
    # shows a local file, a folder control listing the client's folders.
    "html-deep.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxHtmlWindow"><htmlcode>'
                                           '<![CDATA[' + "<b>" * 20000 + ']]></htmlcode></object></object>'),
    "html-local-file.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxHtmlWindow">'
                                                 '<url>file:///etc/passwd</url></object></object>'),
    "folder-listing.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxGenericDirCtrl">'
                                                '<defaultfolder>/usr/share</defaultfolder></object></object>'),
    # Content the toolkit takes seconds to minutes to build: a label of
    # 4,000 short lines (a second; one of 18,740 took 25 s, and as long for
    # the XML reader under a sanitizer), a list of 19,989 items, a grid of
    # 2,000,000,000 columns.
    "label-lines.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxStaticText"><label>'
                                            + "x\n" * 4000 + '</label></object></object>'),
    "many-items.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxChoice"><content>'
                                            + "".join("<item>%d</item>" % i for i in range(19989))
                                            + '</content></object></object>'),
    "huge-grid.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxFlexGridSizer">'
                                           '<cols>2000000000</cols></object></object>'),
    # Values the layout loader complains of once for each name or index, in
    # a record of the log: a style and a sizer item's flags of 10,000
    # unknown names, a hundred times over; a grid told 15,000 times that a
    # row grows, thirty times over. The check leaves them out.
    "unknown-styles.xrc": lambda: page(controls="".join(
        '<object class="sizeritem"><flag>%s</flag><object class="wxButton" name="b%d"><label>b</label>'
        '<style>%s</style></object></object>' % ("x|" * 4000, i, "x|" * 5000) for i in range(100))),
    "growable-again.xrc": lambda: page(controls=('<object class="sizeritem"><object class="wxFlexGridSizer"><cols>2</cols>'
                                                 '<growablerows>' + "0," * 15000 + '0</growablerows>'
                                                 '<object class="sizeritem"><object class="wxButton"><label>x</label>'
                                                 '</object></object></object></object>') * 30),
    # Text the toolkit takes seconds to lay out: a letter with 3,990
    # accents, letters changing direction at each one.
    "combining-marks.xrc": lambda: page(controls=('<object class="sizeritem"><object class="wxStaticText"><label>a'
                                                  + "\u0301" * 3990 + '</label></object></object>') * 16),
    "directions.xrc": lambda: page(controls=('<object class="sizeritem"><object class="wxStaticText"><label>'
                                             + "a\u05d0" * 2000 + '</label></object></object>') * 16),
    # Scrolled windows nested 30 deep, each laying out all inside it twice;
    # a book of 490 pages each marked shown; a dialog the page disables.
    "nested-scrolled.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxScrolledWindow">'
                                                 '<object class="wxBoxSizer">' * 30
                                                 + '</object></object></object>' * 30),
    "shown-pages.xrc": lambda: page(controls='<object class="sizeritem"><object class="wxChoicebook">'
                                             + '<object class="choicebookpage"><label>p</label><selected>1</selected>'
                                               '<object class="wxPanel"/></object>' * 490 + '</object></object>'),
    "disabled-dialog.xrc": lambda: page().replace(b"<title>t</title>", b"<title>t</title><enabled>0</enabled>"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, make in INPUTS.items():
        data = make()
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
        print("%-20s %9d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
