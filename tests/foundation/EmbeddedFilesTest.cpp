/*
 * Checks that the embedded resources come back as the files under ORV_RESOURCE_DIR hold them.
 * Source files are read from disk as raw bytes and compared with what the lookup by name returns,
 * after the wxString is turned back into bytes: as UTF-8 for .txt and .xrc names, as Latin-1 for
 * the others. Further tests pin exact name matching and the byte to character conversion, and
 * parse the SVG and layout texts as XML. A layout may be absent; its content is then empty and its
 * parsing is skipped.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fstream>
#include <iterator>
#include <set>

#include "EmbeddedFiles.h"
#include "Utf8.h"

namespace {

// Window layouts arrive with the windows that use them.
const std::set<wxString> kLayouts = {"UserInterface.xrc"};

// A file that cannot be opened gives an empty string, because the iterator over a failed stream
// equals the end iterator at once. Callers take empty as "no source file".
std::string sourceBytes(const std::string& name) {
    std::ifstream in(std::string(ORV_RESOURCE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string latin1Bytes(const wxString& text) {
    // The length comes from the buffer and not from a terminator, so NUL bytes inside an image
    // survive the round trip.
    const wxCharBuffer buffer = text.mb_str(wxConvISO8859_1);
    return std::string(buffer.data(), buffer.length());
}

TEST(EmbeddedFilesTest, ServesEveryNamedFileAsItsSource) {
    for (const wxString& name : servedEmbeddedFileNames()) {
        SCOPED_TRACE(name.ToStdString());
        const std::string source = sourceBytes(name.ToStdString());
        const wxString content = getEmbeddedFile(name);
        // A layout without a source file must be served as empty. For other names a missing source
        // is a failure, caught by the assertion below.
        if (kLayouts.count(name) && source.empty()) {
            EXPECT_TRUE(content.empty());
            continue;
        }
        ASSERT_FALSE(source.empty()) << "no source file";
        EXPECT_EQ(std::string(getEmbeddedBytes(name.ToStdString())), source);
        if (name.EndsWith(".txt") || name.EndsWith(".xrc"))
            EXPECT_EQ(utf8(content), source) << "text is decoded from UTF-8";
        else
            EXPECT_EQ(latin1Bytes(content), source) << "one character per byte";
    }
}

TEST(EmbeddedFilesTest, NamesAreExact) {
    EXPECT_TRUE(getEmbeddedFile("language.txt").StartsWith("EN-US\n"));
    // Wrong case, a directory prefix, an empty name and a missing extension must each give an
    // empty string.
    for (const char* name : {"Language.txt", "language.TXT", "resources/language.txt", "", "usb"})
        EXPECT_TRUE(getEmbeddedFile(name).empty()) << name;
    EXPECT_TRUE(getEmbeddedBytes("no-such-file").empty());
}

TEST(EmbeddedFilesTest, PngComesBackByteForByte) {
    const wxString png = getEmbeddedFile("usb.png");
    ASSERT_GE(png.length(), 8u);
    // 0x89 cannot start a UTF-8 sequence, so it survives here only if the bytes are not decoded as
    // UTF-8.
    EXPECT_EQ(static_cast<unsigned>(png[0].GetValue()), 0x89u);
    EXPECT_EQ(png.Mid(1, 3), "PNG");
    EXPECT_EQ(png.length(), sourceBytes("usb.png").size());
    EXPECT_EQ(latin1Bytes(png), sourceBytes("usb.png"));
}

TEST(EmbeddedFilesTest, BytesToStringKeepsNulAndHighBytes) {
    const unsigned char bytes[] = {'a', 0, 'b', 0xff, 0x80};
    const wxString text = embeddedBytesToString(bytes, sizeof bytes);
    ASSERT_EQ(text.length(), 5u);
    EXPECT_EQ(text[1].GetValue(), 0u);
    EXPECT_EQ(text[2], 'b');
    EXPECT_EQ(text[3].GetValue(), 0xffu);
    EXPECT_EQ(text[4].GetValue(), 0x80u);
    EXPECT_TRUE(embeddedBytesToString(bytes, 0).empty());
}

TEST(EmbeddedFilesTest, SvgIconsAreSquareDrawings) {
    int svgCount = 0;
    for (const wxString& name : servedEmbeddedFileNames()) {
        if (!name.EndsWith(".svg")) continue;
        ++svgCount;
        SCOPED_TRACE(name.ToStdString());
        const std::string text = latin1Bytes(getEmbeddedFile(name));
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS)
            << document.ErrorStr();
        const tinyxml2::XMLElement* svg = document.RootElement();
        ASSERT_NE(svg, nullptr);
        EXPECT_STREQ(svg->Name(), "svg");
        EXPECT_STREQ(svg->Attribute("xmlns"), "http://www.w3.org/2000/svg");
        ASSERT_NE(svg->Attribute("width"), nullptr);
        EXPECT_STREQ(svg->Attribute("width"), svg->Attribute("height"));
        ASSERT_NE(svg->Attribute("viewBox"), nullptr);
        EXPECT_NE(svg->FirstChildElement(), nullptr) << "an empty drawing";
    }
    // Keeps the loop from passing with no icons at all. Adding or removing a served .svg file
    // means changing this number.
    EXPECT_EQ(svgCount, 28);
}

TEST(EmbeddedFilesTest, KVMFilesAreReadDirectly) {
    EXPECT_TRUE(getKVMLanguageBlock().StartsWith("EN-US\n"));
    EXPECT_TRUE(getEmbeddedFile("KVMIP_language.txt").empty()) << "not served by name";
    const wxString layout = getKVMSettingsLayout();
    // An empty layout is accepted; one that is present has to be well-formed XML.
    if (!layout.empty()) {
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(utf8(layout).c_str()), tinyxml2::XML_SUCCESS);
    }
}

TEST(EmbeddedFilesTest, LayoutsThatArePresentParse) {
    for (const wxString& name : kLayouts) {
        const wxString layout = getEmbeddedFile(name);
        if (layout.empty()) continue;
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(utf8(layout).c_str()), tinyxml2::XML_SUCCESS) << name;
    }
}

}  // namespace
