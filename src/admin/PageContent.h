#pragma once
// What a server's page may be built from, once its shape is known to be
// safe to read (PageShape.h). The toolkit's layout loader makes whatever
// class a page names and reads whatever its properties say: an HTML window
// parses markup of the server's choosing (recursively, so deep markup ends
// the client on its stack) and opens any URL, file and directory controls
// list the client's folders, bitmaps, icons and animations are read from any
// path. A page is therefore built only from the plain controls an
// administration page drives and the panels, sizers, boxes, lines and
// spacers that lay them out, with no property that names a file or a URL;
// and what the toolkit must build and lay out (list items, lines, text,
// windows inside windows, book pages) is charged against bounds that keep
// any page within them from holding the window for seconds.
//
// The loader gets only a page it reads without one complaint. It complains
// of every value it cannot read as one record in the log, in work that
// grows with the value: a style of a million unknown names was a million
// records and half a minute, a grid told a row is growable 15,000 times as
// many assertions. Such a page is within every bound of size, so the values
// the loader would complain of are left out of the page before it reads it
// (each style, flag and index list keeps only the names it knows and the
// indices within its grid, each once), and the log says what was left out.
// What the loader would complain of in the page's structure (an item of a
// sizer without its window, a book page outside its book) refuses the page.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class wxXmlDocument;

namespace admin {

struct PageContentBounds {
    // Items of one choice or combo box, and of all of them together. The
    // toolkit adds an item in time that grows with the items before it: a
    // list of 500 took it 0.2 s on a loaded machine, of 2,000 3 s, and one of
    // 20,000 was still loading after minutes.
    size_t maxItems = 500;
    size_t maxItemsInAll = 2000;
    // One text (a label, a title, a value, an item, a tip) and all of them
    // together, in characters and in lines (a list shows one item at a
    // time: items count to no lines but their own). Every line of a text is
    // measured apart each time the window is laid out, in time that grows
    // faster than its lines: a label of 4,000 short lines held the window a
    // second, one of 18,740 25 s. A label the page wraps counts a line for
    // every blank as well, as wrapping breaks it there (a label of 4,000
    // wrapped words held it 14 s). A text's characters are charged as
    // TextCost does: a change of script or of direction counts as many
    // characters, and more combining marks in a row than the stream-safe
    // format allows refuse the page. Pages at all these bounds at once opened
    // within 3 s on a loaded machine.
    size_t maxTextCharacters = 4000;
    size_t maxTextLines = 100;
    size_t maxCharactersInAll = 64000;
    size_t maxLinesInAll = 2000;
    // Numbers of the layout: sizes, positions, gaps and borders in pixels,
    // and counts (rows, columns, proportions, indices). A grid's columns are
    // arrays of that length, laid out one by one: one of 2,000,000,000
    // columns held the window for minutes.
    long maxPixels = 10000;
    long maxCount = 1000;
    // Font sizes in points, and a size relative to the window's font.
    double maxFontPoints = 100;
    double maxRelativeFontSize = 10;
    // Windows inside windows. A scrolled window lays out what it holds once
    // for its own size and once for each size its parent gives it, so
    // scrolled windows nested in one another cost twice as much for each
    // level: 14 took the window half a second, 20 twenty seconds. Other
    // windows nested 82 deep cost nothing to speak of.
    int maxWindowDepth = 32;
    int maxScrolledDepth = 4;
    // Pages of the book controls, all books together. A list book lays out
    // its list again for every page added (490 pages held the window 5.5 s),
    // a choice book its choice; a page added as the one shown is shown at
    // once (490 of them 12.7 s), so a book may have one page marked shown.
    size_t maxBookPages = 64;
    // Fonts that name a face, and the faces one font may name. The toolkit
    // asks the system for every font it has each time it reads a face.
    size_t maxFaceNames = 4;
    size_t maxFontsWithFace = 16;
    // Looks of their own that windows are given: each font, colour and
    // variant counts one. The toolkit gives each a style sheet of its own,
    // which the window's style is worked out again with: 500 check boxes of
    // a variant each took 1.5 s to build, with a font and four colours too
    // 1.7 s, the same without them 0.3 s.
    size_t maxLooks = 256;
    // Check boxes, radio buttons and menu items shown checked. The toolkit
    // draws each one's mark from a picture it reads anew for each: 500
    // checked boxes took 2 s to show, the same unchecked a quarter of one.
    size_t maxChecked = 64;
};

// What reading a page found: why it may not be built (a text for the log,
// "it ..."), or the values left out of it as the loader would have
// complained of them (the first few, each "its wxButton "b": ..."), and how
// many there were.
struct PageContentReading {
    std::string refusal;
    std::vector<std::string> leftOut;
    size_t leftOutCount = 0;
    static constexpr size_t kLeftOutKept = 5;
};

// Reads the page as the toolkit's XML reader read it and leaves out of it
// what the loader would complain of. A document whose root is not a
// layout's is left to the loader, which refuses it.
PageContentReading readPageContent(wxXmlDocument& page, const PageContentBounds& bounds = {});
// Why the page's text may not be built (call it only on a page `pageRefusal`
// let through), or an empty text; a text the reader refuses is left to the
// loader too.
std::string pageContentRefusal(std::string_view page, const PageContentBounds& bounds = {});

// The classes a page may have, and the properties their objects may have
// (any property of any class: none of them names a file or a URL). A
// "wxDialog" stands only at the top of the page.
const std::vector<std::string_view>& pageClasses();
const std::vector<std::string_view>& pageProperties();
// The names the loader knows in the style of an object of that class (its
// "style" and "exstyle"), and in the flags of a sizer's items: the loader's
// own tables, which the window tests hold these against.
const std::vector<std::string_view>& pageStyleNames(std::string_view pageClass);
const std::vector<std::string_view>& pageSizerFlagNames();

}  // namespace admin
