#include "PageShape.h"

#include <algorithm>

namespace admin {

namespace {

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

std::string pageSizeRefusal(size_t bytes, const PageBounds& bounds) {
    if (bytes <= bounds.maxBytes) return std::string();
    return "it is " + std::to_string(bytes) + " bytes, more than the " + std::to_string(bounds.maxBytes) +
           " bytes a page may have";
}

namespace {

// The character data between two tags, as the reader builds it into one
// text (comments and processing instructions do not end it here, whether
// or not they do for the reader: the count errs on the long side).
class TextRun {
public:
    explicit TextRun(const PageBounds& bounds) : bounds_(bounds) {}
    void add(std::string_view data) {
        bytes_ += data.size();
        for (const char c : data) pieces_ += c == '\n' || c == '&';
    }
    bool tooCostly() const {
        const uint64_t pieces = 1 + pieces_ + bytes_ / bounds_.textBytesPerPiece;
        return pieces * bytes_ > bounds_.maxTextPiecesTimesBytes;
    }
    std::string refusal() const {
        return "it has a text of " + std::to_string(bytes_) + " bytes in " + std::to_string(1 + pieces_) +
               " lines and references, more than a page may (" + std::to_string(bounds_.maxTextPiecesTimesBytes) +
               " lines times bytes, a line counting once more for every " +
               std::to_string(bounds_.textBytesPerPiece) + " bytes)";
    }
    void end() { bytes_ = pieces_ = 0; }

private:
    const PageBounds& bounds_;
    uint64_t bytes_ = 0;
    uint64_t pieces_ = 0;
};

}  // namespace

std::string pageRefusal(std::string_view page, const PageBounds& bounds) {
    if (std::string size = pageSizeRefusal(page.size(), bounds); !size.empty()) return size;
    int depth = 0;
    size_t elements = 0;
    size_t objects = 0;
    size_t at = 0;
    size_t textFrom = 0;
    TextRun text(bounds);
    // Markup the reader would refuse (an unclosed comment or tag, a stray
    // end tag) ends the scan: the reader refuses it without going deep.
    while ((at = page.find('<', at)) != std::string_view::npos) {
        text.add(page.substr(textFrom, at - textFrom));
        if (text.tooCostly()) return text.refusal();
        size_t end;
        if (startsWith(page, at, "<!--")) {
            end = page.find("-->", at + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
        } else if (startsWith(page, at, "<![CDATA[")) {
            end = page.find("]]>", at + 9);
            if (end == std::string_view::npos) break;
            text.add(page.substr(at + 9, end - at - 9));
            if (text.tooCostly()) return text.refusal();
            at = end + 3;
        } else if (startsWith(page, at, "<?")) {
            end = page.find("?>", at + 2);
            if (end == std::string_view::npos) break;
            at = end + 2;
        } else if (startsWith(page, at, "<!")) {
            return "it has a document type declaration";
        } else if (startsWith(page, at, "</")) {
            end = page.find('>', at + 2);
            if (end == std::string_view::npos || --depth < 0) break;
            text.end();
            at = end + 1;
        } else {
            // A start tag: its end is the first '>' outside a quoted value.
            char quote = 0;
            for (end = at + 1; end < page.size(); ++end) {
                const char c = page[end];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= page.size()) break;
            const std::string_view name = page.substr(at + 1, page.find_first_of(" \t\r\n/>", at + 1) - at - 1);
            if (name == "object_ref") return "it refers to other objects of the layout (object_ref)";
            if (++elements > bounds.maxElements)
                return "it has more than the " + std::to_string(bounds.maxElements) + " elements a page may have";
            if (name == "object" && ++objects > bounds.maxObjects)
                return "it has more than the " + std::to_string(bounds.maxObjects) +
                       " objects (windows, sizers, menu items) a page may have";
            if (page[end - 1] != '/' && ++depth > bounds.maxDepth)
                return "it nests elements more than " + std::to_string(bounds.maxDepth) +
                       " levels deep, deeper than a page may";
            text.end();
            at = end + 1;
        }
        textFrom = at;
    }
    if (at == std::string_view::npos) {
        text.add(page.substr(std::min(textFrom, page.size())));
        if (text.tooCostly()) return text.refusal();
    }
    return std::string();
}

}  // namespace admin
