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
// and what the toolkit must build and lay out (list items, lines, text) is
// charged against bounds that keep any page within them from holding the
// window for seconds.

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
    // wrapped words held it 14 s). Pages at all these bounds at once opened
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
};

// Why the page, as the toolkit's XML reader read it, may not be built (a
// text for the log, "it ..."), or an empty text when it may. A document
// whose root is not a layout's is left to the loader, which refuses it.
std::string pageContentRefusal(const wxXmlDocument& page, const PageContentBounds& bounds = {});
// The same for the page's text, read as the loader reads it (call it only
// on a page `pageRefusal` let through); a text the reader refuses is left
// to the loader too.
std::string pageContentRefusal(std::string_view page, const PageContentBounds& bounds = {});

// The classes a page may have, and the properties their objects may have
// (any property of any class: none of them names a file or a URL). A
// "wxDialog" stands only at the top of the page.
const std::vector<std::string_view>& pageClasses();
const std::vector<std::string_view>& pageProperties();

}  // namespace admin
