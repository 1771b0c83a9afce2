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

// What reading the page costs the XML reader, in pieces times bytes: the
// text it builds now, and everything read before it. The first part found
// too costly, alone or with what came before, is the refusal.
class ReadingCost {
public:
    explicit ReadingCost(const PageBounds& bounds) : bounds_(bounds) {}

    // Character data of the text being built (comments and processing
    // instructions do not end it here, whether or not they do for the
    // reader: the count errs on the long side).
    void text(std::string_view data) {
        bytes_ += data.size();
        // A line ends in LF, CR LF or CR alone.
        for (size_t i = 0; i < data.size(); ++i) {
            const char c = data[i];
            pieces_ += c == '\n' || c == '&' || (c == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'));
        }
        if (!why_.empty()) return;
        if (textCost() > bounds_.maxTextPiecesTimesBytes)
            why_ = "it has a text of " + std::to_string(bytes_) + " bytes in " + std::to_string(1 + pieces_) +
                   " lines and references, more than a page may " + unit();
        else
            checkTotal();
    }
    void endText() {
        total_ += textCost();
        bytes_ = pieces_ = 0;
    }
    // A run of markup the reader takes whole: as costly as a text of its
    // size on one line.
    void markup(const char* what, uint64_t bytes) {
        const uint64_t cost = (1 + bytes / bounds_.textBytesPerPiece) * bytes;
        total_ += cost;
        if (!why_.empty()) return;
        if (cost > bounds_.maxTextPiecesTimesBytes)
            why_ = std::string("it has ") + what + " of " + std::to_string(bytes) + " bytes, more than a page may " +
                   unit();
        else
            checkTotal();
    }
    const std::string& refusal() const { return why_; }

private:
    uint64_t textCost() const { return (1 + pieces_ + bytes_ / bounds_.textBytesPerPiece) * bytes_; }
    std::string unit() const {
        std::string text = "(";
        text += std::to_string(bounds_.maxTextPiecesTimesBytes);
        text += " lines times bytes, a line counting once more for every ";
        text += std::to_string(bounds_.textBytesPerPiece);
        text += " bytes)";
        return text;
    }
    void checkTotal() {
        const uint64_t all = total_ + textCost();
        if (all > bounds_.maxTextPiecesTimesBytes)
            why_ = "its texts and markup together would cost the XML reader " + std::to_string(all) +
                   " lines times bytes, more than a page may " + unit();
    }

    const PageBounds& bounds_;
    uint64_t bytes_ = 0;
    uint64_t pieces_ = 0;
    uint64_t total_ = 0;
    std::string why_;
};

}  // namespace

std::string pageRefusal(std::string_view page, const PageBounds& bounds) {
    if (std::string size = pageSizeRefusal(page.size(), bounds); !size.empty()) return size;
    int depth = 0;
    size_t elements = 0;
    size_t objects = 0;
    size_t at = 0;
    size_t textFrom = 0;
    ReadingCost cost(bounds);
    // Markup the reader would refuse (an unclosed comment or tag, a stray
    // end tag) ends the scan: the reader refuses it without going deep, but
    // only once it has read it.
    const auto unclosed = [&](const char* what) {
        cost.markup(what, page.size() - at);
        return cost.refusal();
    };
    while ((at = page.find('<', at)) != std::string_view::npos) {
        cost.text(page.substr(textFrom, at - textFrom));
        if (!cost.refusal().empty()) return cost.refusal();
        size_t end;
        if (startsWith(page, at, "<!--")) {
            end = page.find("-->", at + 4);
            if (end == std::string_view::npos) return unclosed("a comment");
            cost.markup("a comment", end + 3 - at);
            at = end + 3;
        } else if (startsWith(page, at, "<![CDATA[")) {
            end = page.find("]]>", at + 9);
            if (end == std::string_view::npos) {
                cost.text(page.substr(at + 9));
                return cost.refusal();
            }
            cost.markup("a character data section", 12);
            cost.text(page.substr(at + 9, end - at - 9));
            at = end + 3;
        } else if (startsWith(page, at, "<?")) {
            end = page.find("?>", at + 2);
            if (end == std::string_view::npos) return unclosed("a processing instruction");
            cost.markup("a processing instruction", end + 2 - at);
            at = end + 2;
        } else if (startsWith(page, at, "<!")) {
            return "it has a document type declaration";
        } else if (startsWith(page, at, "</")) {
            end = page.find('>', at + 2);
            if (end == std::string_view::npos) return unclosed("a tag");
            if (--depth < 0) break;
            cost.endText();
            cost.markup("a tag", end + 1 - at);
            at = end + 1;
        } else {
            // A start tag: its end is the first '>' outside a quoted value;
            // each '=' outside one gives an attribute.
            char quote = 0;
            size_t attributes = 0;
            for (end = at + 1; end < page.size(); ++end) {
                const char c = page[end];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= page.size()) return unclosed("a tag");
            cost.endText();
            cost.markup("a tag", end + 1 - at);
            if (!cost.refusal().empty()) return cost.refusal();
            const std::string_view name = page.substr(at + 1, page.find_first_of(" \t\r\n/>", at + 1) - at - 1);
            if (name == "object_ref") return "it refers to other objects of the layout (object_ref)";
            if (++elements > bounds.maxElements)
                return "it has more than the " + std::to_string(bounds.maxElements) + " elements a page may have";
            if (name == "object" && ++objects > bounds.maxObjects)
                return "it has more than the " + std::to_string(bounds.maxObjects) +
                       " objects (windows, sizers, menu items) a page may have";
            if (attributes > bounds.maxAttributes)
                return "it has an element with " + std::to_string(attributes) + " attributes, more than the " +
                       std::to_string(bounds.maxAttributes) + " an element may have";
            if (page[end - 1] != '/' && ++depth > bounds.maxDepth)
                return "it nests elements more than " + std::to_string(bounds.maxDepth) +
                       " levels deep, deeper than a page may";
            at = end + 1;
        }
        if (!cost.refusal().empty()) return cost.refusal();
        textFrom = at;
    }
    if (at == std::string_view::npos) cost.text(page.substr(std::min(textFrom, page.size())));
    return cost.refusal();
}

}  // namespace admin
