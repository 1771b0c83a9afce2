#pragma once
// What a server's page may be before anything reads it as a layout. The
// toolkit's layout loader and the XML reader behind it recurse once per level
// of nesting (a page nested some tens of thousands of levels deep ends the
// client on its stack), and every element becomes an object or a window. A
// real page is a few dozen kilobytes, a dozen levels deep, a few hundred
// elements; the bounds below are far beyond that and far below what would
// harm the client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace admin {

struct PageBounds {
    size_t maxBytes = size_t{2} << 20;  // the page's text: a layout and a script
    int maxDepth = 256;                 // elements inside elements
    size_t maxElements = 20000;         // elements in all
    // Objects (windows, sizers, menu items) the loader makes: a thousand
    // buttons take it about a second, and more take it longer than that
    // many times over.
    size_t maxObjects = 1000;
    // Markup the toolkit's XML reader would refuse or could not read in
    // time. Its reader builds a text (the script, a label) piece by piece,
    // copying all of it so far for each piece: a line, a character
    // reference, a block of input. It takes a run of markup (a tag with its
    // names, attribute values and white space, a comment, a processing
    // instruction) whole, reading it again from its start for each block of
    // input, which costs it as much as a text of that size on one line.
    // Every text and every run of markup counts its pieces times its bytes,
    // and what all of them cost together is bounded, which keeps the reading
    // under half a second on an idle machine. A script of 3,000 lines in
    // 160 KiB passes, as do one of 16,000 short lines in 32 KiB, 240 KB on
    // one line and a comment of 200 KB; one of 500,000 lines in 2 MiB took
    // the reader over a minute, 600 KB on one line two seconds, a comment or
    // an attribute value of 2 MB one and a half (ten under load), and eleven
    // texts of 180 KB in 2,900 lines, each within what one text may cost,
    // two seconds together under load.
    uint64_t maxTextPiecesTimesBytes = uint64_t{1} << 30;
    // The reader takes its input in blocks of 1 KiB, but a text's bytes
    // cost it far more than that block count says (400 KB on one line took
    // it 0.9 s, the same in 400 lines 0.2 s), as its copies grow by whole
    // blocks: a text, or a run of markup, counts as one piece more every
    // this many bytes.
    uint64_t textBytesPerPiece = 64;
    // Attributes of one element: the reader appends each to a list it walks
    // from the start (32,000 attributes in one tag took it 1.8 s under
    // load). Elements of pages have a handful.
    size_t maxAttributes = 100;
};

// Why the page's text must be refused (a text for the log, "it ..."), or an
// empty text when it is within the bounds. The text is scanned without
// recursion and without building anything; markup never closed counts to
// the end of the page, which the reader reads before it gives up. Refused
// too, as they nest or repeat elements where no scan of the text sees it: a
// document type declaration (its entities), and references to other objects
// of the layout ("object_ref", which the loader follows, into the object
// that holds it as well). Pages have no use for either.
std::string pageRefusal(std::string_view page, const PageBounds& bounds = {});
// The same for the size alone (known before the page is deciphered).
std::string pageSizeRefusal(size_t bytes, const PageBounds& bounds = {});

}  // namespace admin
