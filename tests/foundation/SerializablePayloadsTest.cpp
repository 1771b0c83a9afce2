/*
 * These tests check that payload objects survive being written as one-line XML elements and read
 * back. For each payload type, a Case specialization supplies a sample and a tuple of its fields,
 * and the typed tests run the same three checks over each listed type: round trip, missing
 * attributes and refused input. Two further groups work on single payloads: one pins the exact
 * text that toXML writes, the other pins how fromXML turns odd attribute values into numbers,
 * booleans and text. A payload joins the typed tests by getting a Case and an entry in
 * AllSerializable.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Payloads.h"

namespace {

// Each class's fields, listed here independently of the production code, and
// a sample in which every field differs from the default.
template <class T>
struct Case;

// Holds the characters that XML must escape (both quotes, angle brackets, ampersand) together with
// characters of two, three and four UTF-8 bytes, so a text field fails the round trip if escaping
// or encoding loses any of them.
const wxString kAwkward = wxString::FromUTF8("a\"b'c<d>e&f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 end");

template <>
struct Case<QualifiedAddressPayload> {
    // Both values sit at the top of their ranges: the address is above the largest signed 32-bit
    // number and 65535 is the largest 16-bit one, so a signed or narrower conversion on the way
    // would show.
    static QualifiedAddressPayload sample() { return {0xFFFFFFFEu, 65535}; }
    // std::tie yields references to the members, so the tuple must not outlive p. Comparing two
    // such tuples compares the members' values, and a field left out here escapes the typed tests.
    static auto fields(const QualifiedAddressPayload& p) { return std::tie(p.address, p.connectionId); }
};
template <>
struct Case<AddressConnIdStringPayload> {
    static AddressConnIdStringPayload sample() { return {4000000000u, 7, kAwkward}; }
    static auto fields(const AddressConnIdStringPayload& p) { return std::tie(p.address, p.connectionId, p.string); }
};
template <>
struct Case<SetDeviceNicknamePayload> {
    static SetDeviceNicknamePayload sample() { return {12, 3, 0xFFFF, 0x1234, "SER-1", kAwkward}; }
    static auto fields(const SetDeviceNicknamePayload& p) {
        return std::tie(p.address, p.connectionId, p.idVendor, p.idProduct, p.deviceSerial, p.nickname);
    }
};
template <>
struct Case<ConnectionLatencyStatisticPayload> {
    // 12.25 has an exact binary form and needs only two decimals, so it comes back unchanged from
    // text with six decimals. A value such as 0.1234567f would lose digits.
    static ConnectionLatencyStatisticPayload sample() { return {9, 12.25f, kAwkward}; }
    static auto fields(const ConnectionLatencyStatisticPayload& p) {
        return std::tie(p.connectionId, p.latency, p.connectionName);
    }
};
template <>
struct Case<HostPortPayload> {
    // The port exceeds the largest signed 32-bit value and is written as a negative number, so
    // this sample also covers the way back from that form.
    static HostPortPayload sample() { return {"[fe80::1]", 0x80000001u}; }
    static auto fields(const HostPortPayload& p) { return std::tie(p.host, p.port); }
};
template <>
struct Case<StringPayload> {
    static StringPayload sample() { return StringPayload(kAwkward); }
    static auto fields(const StringPayload& p) { return std::tie(p.string); }
};
template <>
struct Case<ToggleAutoUsePayload> {
    // The product id comes before the vendor id in this payload, unlike in
    // SetDeviceNicknamePayload and IgnoreDevicePayload. Both are plain numbers, so swapping them
    // would still compile.
    static ToggleAutoUsePayload sample() { return {"SER", kAwkward, "eth0", 0x5678, 0x1234, 99, 2, DeviceState::InUse}; }
    static auto fields(const ToggleAutoUsePayload& p) {
        return std::tie(p.serverSerial, p.serverName, p.serverInterfaceName, p.idProduct, p.idVendor, p.address,
                        p.connectionId, p.state);
    }
};
template <>
struct Case<IgnoreDevicePayload> {
    static IgnoreDevicePayload sample() { return {0x0781, 0x5567, 4, kAwkward, true}; }
    static auto fields(const IgnoreDevicePayload& p) {
        return std::tie(p.idVendor, p.idProduct, p.connectionId, p.deviceSerial, p.qualifyBySerial);
    }
};
template <>
struct Case<SendToGadgetPayload> {
    static SendToGadgetPayload sample() { return {77, 1, 2}; }
    static auto fields(const SendToGadgetPayload& p) {
        return std::tie(p.address, p.myConnectionId, p.targetConnectionId);
    }
};
template <>
struct Case<ReversePayload> {
    static ReversePayload sample() { return {"SER", "client.example", 7573, 6}; }
    static auto fields(const ReversePayload& p) {
        return std::tie(p.serverSerial, p.clientHost, p.clientPort, p.connectionId);
    }
};
template <>
struct Case<RenameServerPayload> {
    static RenameServerPayload sample() { return {"SER", kAwkward, 6}; }
    static auto fields(const RenameServerPayload& p) { return std::tie(p.serverSerial, p.serverName, p.connectionId); }
};
template <>
struct Case<ToggleZelvioPayload> {
    static ToggleZelvioPayload sample() { return {true, "SER", 6}; }
    static auto fields(const ToggleZelvioPayload& p) { return std::tie(p.on, p.serverSerial, p.connectionId); }
};

template <class Tuple, std::size_t... I>
std::vector<std::size_t> equalPositions(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    // The fold visits the positions from left to right and collects those where both tuples agree:
    // (5, 0) against (0, 0) gives {1}. Both branches of the conditional have to be void, which
    // push_back already is.
    std::vector<std::size_t> same;
    ((std::get<I>(a) == std::get<I>(b) ? same.push_back(I) : void()), ...);
    return same;
}

template <class T>
std::vector<std::size_t> fieldsEqualToDefault(const T& p) {
    const T def;
    // The tuple is kept in a variable so that its type can supply the number of fields for the
    // index sequence. Both tuples refer to objects that live until the return.
    auto a = Case<T>::fields(p);
    return equalPositions(a, Case<T>::fields(def), std::make_index_sequence<std::tuple_size_v<decltype(a)>>());
}

// The fixture carries no state; it exists only to give the typed tests their type parameter.
template <class T>
class SerializableRoundTrip : public ::testing::Test {};

using AllSerializable =
    ::testing::Types<QualifiedAddressPayload, AddressConnIdStringPayload, SetDeviceNicknamePayload,
                     ConnectionLatencyStatisticPayload, HostPortPayload, StringPayload, ToggleAutoUsePayload,
                     IgnoreDevicePayload, SendToGadgetPayload, ReversePayload, RenameServerPayload,
                     ToggleZelvioPayload>;
// Each typed test below is instantiated once for each of the 12 types. A type listed without a
// Case specialization does not compile, because the primary template is only declared.
TYPED_TEST_SUITE(SerializableRoundTrip, AllSerializable);

TYPED_TEST(SerializableRoundTrip, EveryFieldSurvivesTheTextForm) {
    const TypeParam sample = Case<TypeParam>::sample();
    // A field that equals its default would pass the round trip even if it were never written or
    // read, so such a sample stops the test here.
    ASSERT_TRUE(fieldsEqualToDefault(sample).empty()) << "the sample must set every field";

    const wxString xml = sample.toXML(57);
    // The blank after the name makes this a match of the whole element name rather than of a
    // prefix of a longer one.
    EXPECT_TRUE(xml.StartsWith("<" + wxString(TypeParam::kElementName) + " ")) << xml;
    EXPECT_TRUE(xml.EndsWith("/>\n")) << xml;
    // Together with the ending checked above, a single line feed means that the element stays on
    // one line.
    EXPECT_EQ(xml.Freq('\n'), 1) << xml;

    TypeParam back;
    ASSERT_TRUE(back.fromXML(xml)) << xml;
    // Since back started from defaults, equality shows that each field was both written and read.
    // Writing it again must then give the identical text.
    EXPECT_TRUE(Case<TypeParam>::fields(back) == Case<TypeParam>::fields(sample)) << xml;
    EXPECT_EQ(back.toXML(57), xml);
}

TYPED_TEST(SerializableRoundTrip, MissingAttributesReadAsDefaults) {
    // Starting from the full sample shows that an absent attribute resets its field to the default
    // instead of leaving the old value.
    TypeParam p = Case<TypeParam>::sample();
    ASSERT_TRUE(p.fromXML("<Anything/>"));
    const TypeParam def;
    EXPECT_TRUE(Case<TypeParam>::fields(p) == Case<TypeParam>::fields(def));
}

TYPED_TEST(SerializableRoundTrip, MalformedTextIsRefusedAndChangesNothing) {
    const TypeParam sample = Case<TypeParam>::sample();
    // The explicit std::string copies the bytes, because the buffer from utf8_str() is gone at the
    // end of this statement.
    const std::string valid(TypeParam(sample).toXML(3).utf8_str().data());

    std::vector<std::string> bad = {
        "",
        "   ",
        "<!-- only a comment -->",
        "not xml",
        "<a x=\"1\"",
        "<a x=\"1\"/><b/>",
        "<a/><a/>",
        "text<a/>",
        "<a/>text",
        "<a x=1/>",
        "<a x=\"1\" x=\"2\"/>",
        "<a><b></a>",
        std::string(200000, '<'),
    };
    // Very deep nesting is a separate case from the long run of "<" above: a parser that recurses
    // for each level could run out of stack on it.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    bad.push_back(deep);
    // Every cut of a valid element short of its end.
    const std::size_t end = valid.rfind("/>");
    // The longest piece holds everything up to the slash, so it lacks just the closing "/>".
    // Counting starts at 1 because the empty text is already in the list.
    for (std::size_t n = 1; n <= end; ++n) bad.push_back(valid.substr(0, n));

    for (const std::string& text : bad) {
        // A fresh copy for each text keeps one wrongly accepted input from spoiling the comparison
        // for the next.
        TypeParam p = sample;
        EXPECT_FALSE(p.fromXML(wxString::FromUTF8(text))) << text.substr(0, 80);
        EXPECT_TRUE(Case<TypeParam>::fields(p) == Case<TypeParam>::fields(sample)) << text.substr(0, 80);
    }
}

// The round trip would also pass if writer and reader changed together, so this test fixes the
// text itself: attribute order, number format and which attributes are left out. The latency
// element, for instance, carries no eventId although 92 is passed.
TEST(SerializablePayloadText, ExactElements) {
    struct Row {
        wxString actual;
        const char* expected;
    };
    // The same port 0x80000001 appears in two forms: HostPortPayload writes it signed, 2147483649
    // - 4294967296 = -2147483647, while ReversePayload writes 2147483649. Readers of the text
    // depend on each form, so the two must not be unified.
    const Row rows[] = {
        {QualifiedAddressPayload(7, 3).toXML(16),
         "<QualifiedAddressPayload eventId=\"16\" address=\"7\" connectionId=\"3\"/>\n"},
        {ConnectionLatencyStatisticPayload(3, 2.5f, "x").toXML(92),
         "<ConnectionLatencyStatisticPayload connectionId=\"3\" latency=\"2.500000\" connectionName=\"x\"/>\n"},
        {HostPortPayload("h", 0x80000001u).toXML(21),
         "<HostPortPayload eventId=\"21\" host=\"h\" port=\"-2147483647\"/>\n"},
        {ReversePayload("S", "c", 0x80000001u).toXML(74),
         "<ReversePayload eventId=\"74\" serverSerial=\"S\" clientHost=\"c\" clientPort=\"2147483649\"/>\n"},
        {ToggleZelvioPayload(true, "S1").toXML(94),
         "<ToggleZelvioPayload eventId=\"94\" serverSerial=\"S1\" on=\"true\"/>\n"},
        // A request for one server's link names its connection last; one by
        // serial alone is written as it always was.
        {ToggleZelvioPayload(true, "S1", 3).toXML(94),
         "<ToggleZelvioPayload eventId=\"94\" serverSerial=\"S1\" on=\"true\" connectionId=\"3\"/>\n"},
        {ReversePayload("S", "c", 1, 65535).toXML(74),
         "<ReversePayload eventId=\"74\" serverSerial=\"S\" clientHost=\"c\" clientPort=\"1\" connectionId=\"65535\"/>\n"},
        {RenameServerPayload("S", "n").toXML(18), "<RenameServerPayload eventId=\"18\" serverSerial=\"S\" serverName=\"n\"/>\n"},
        {RenameServerPayload("S", "n", 2).toXML(18),
         "<RenameServerPayload eventId=\"18\" serverSerial=\"S\" serverName=\"n\" connectionId=\"2\"/>\n"},
        {IgnoreDevicePayload(1, 2, 3, "s", false).toXML(-1),
         "<IgnoreDevicePayload eventId=\"-1\" idVendor=\"1\" idProduct=\"2\" connectionId=\"3\" deviceSerial=\"s\" "
         "qualifyBySerial=\"false\"/>\n"},
        {ToggleAutoUsePayload("a", "b", "c", 1, 2, 3, 4, DeviceState::InUse).toXML(49),
         "<ToggleAutoUsePayload eventId=\"49\" serverSerial=\"a\" serverName=\"b\" serverInterfaceName=\"c\" "
         "idProduct=\"1\" idVendor=\"2\" address=\"3\" connectionId=\"4\" state=\"3\"/>\n"},
        {SetDeviceNicknamePayload(1, 2, 3, 4, "s", "a\"b<c&d").toXML(25),
         "<SetDeviceNicknamePayload eventId=\"25\" address=\"1\" connectionId=\"2\" idVendor=\"3\" idProduct=\"4\" "
         "deviceSerial=\"s\" nickname=\"a&quot;b&lt;c&amp;d\"/>\n"},
        {SendToGadgetPayload(4294967295u, 1, 2).toXML(154),
         "<SendToGadgetPayload eventId=\"154\" address=\"4294967295\" myConnectionId=\"1\" targetConnectionId=\"2\"/>\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(std::string(row.actual.utf8_str()), row.expected);
}

TEST(SerializablePayloadText, AttributeReadingRules) {
    struct Row {
        // Despite its name this is a label shown in the failure trace; the XML itself stands
        // inside each check.
        const char* xml;
        std::function<void()> check;
    };
    auto qa = [](const char* xml) {
        // Both fields start at 1, so an expected 0 proves that the reader stored something. The
        // lambda returns a value, which rules out ASSERT_TRUE in its body.
        QualifiedAddressPayload p(1, 1);
        EXPECT_TRUE(p.fromXML(xml)) << xml;
        return p;
    };
    // Overflow differs by field. 5000 nines in connectionId are clamped to the largest long, whose
    // low 16 bits are 0xFFFF, while an address beyond unsigned long becomes 0. 4294967297 is 2^32
    // + 1 and leaves 1 in the low 32 bits.
    const Row rows[] = {
        {"address 12abc, connectionId 70000",
         [&] {
             // Reading stops at the first character that is no digit, so "12abc" gives 12. 70000
             // does not fit 16 bits and keeps 70000 - 65536 = 4464.
             auto p = qa("<QualifiedAddressPayload address=\"12abc\" connectionId=\"70000\"/>");
             EXPECT_EQ(p.address, 12u);
             EXPECT_EQ(p.connectionId, 4464);
         }},
        {"connectionId -1 keeps the low bits",
         [&] { EXPECT_EQ(qa("<x connectionId=\"-1\"/>").connectionId, 65535); }},
        {"leading blanks and plus sign",
         [&] {
             auto p = qa("<x address=\"  +42\" connectionId=\" 5x\"/>");
             EXPECT_EQ(p.address, 42u);
             EXPECT_EQ(p.connectionId, 5);
         }},
        {"address beyond 32 bits keeps the low 32", [&] { EXPECT_EQ(qa("<x address=\"4294967297\"/>").address, 1u); }},
        {"address beyond unsigned long is 0",
         [&] { EXPECT_EQ(qa("<x address=\"99999999999999999999999\"/>").address, 0u); }},
        {"address -1 wraps as strtoul does", [&] { EXPECT_EQ(qa("<x address=\"-1\"/>").address, 0xFFFFFFFFu); }},
        {"no number is 0",
         [&] {
             auto p = qa("<x address=\"abc\" connectionId=\"\"/>");
             EXPECT_EQ(p.address, 0u);
             EXPECT_EQ(p.connectionId, 0);
         }},
        {"a number too long for long is clamped, then cut",
         [&] { EXPECT_EQ(qa(("<x connectionId=\"" + std::string(5000, '9') + "\"/>").c_str()).connectionId, 0xFFFF); }},
        {"hex is not read", [&] { EXPECT_EQ(qa("<x address=\"0x10\"/>").address, 0u); }},
        {"bool is true only for true",
         [] {
             for (const char* v : {"TRUE", "True", "1", "yes", " true", ""}) {
                 IgnoreDevicePayload p;
                 // Set to true beforehand, so that false can only come from reading the attribute.
                 p.qualifyBySerial = true;
                 ASSERT_TRUE(p.fromXML(wxString::Format("<x qualifyBySerial=\"%s\"/>", v)));
                 EXPECT_FALSE(p.qualifyBySerial) << v;
             }
             IgnoreDevicePayload p;
             ASSERT_TRUE(p.fromXML("<x qualifyBySerial=\"true\"/>"));
             EXPECT_TRUE(p.qualifyBySerial);
         }},
        {"latency forms",
         [] {
             // An exponent is understood and a trailing unit ignored: "1.5e2ms" is 1.5 * 100 =
             // 150. Text without a number gives 0 rather than a refusal.
             const std::pair<const char*, float> cases[] = {
                 {"2.5", 2.5f}, {"1.5e2ms", 150.0f}, {"abc", 0.0f}, {"", 0.0f}, {"-3", -3.0f}, {" 7.25", 7.25f}};
             for (auto [text, want] : cases) {
                 ConnectionLatencyStatisticPayload p;
                 ASSERT_TRUE(p.fromXML(wxString::Format("<x latency=\"%s\"/>", text)));
                 EXPECT_FLOAT_EQ(p.latency, want) << text;
             }
         }},
        {"port written negative reads back unsigned",
         [] {
             HostPortPayload p;
             ASSERT_TRUE(p.fromXML("<HostPortPayload eventId=\"21\" host=\"h\" port=\"-2147483647\"/>"));
             EXPECT_EQ(p.port, 0x80000001u);
         }},
        {"the element name is not compared",
         [&] {
             // The reader takes the attributes it knows from an element of another payload and
             // ignores the rest, so callers have to pick the payload type by other means.
             auto p = qa("<StringPayload eventId=\"23\" string=\"x\" address=\"5\" connectionId=\"6\"/>");
             EXPECT_EQ(p.address, 5u);
             EXPECT_EQ(p.connectionId, 6);
         }},
        {"a declaration and comments around the element are fine",
         [&] { EXPECT_EQ(qa("<?xml version=\"1.0\"?>\n<!-- c --><x address=\"8\"/>\n<!-- d -->").address, 8u); }},
        {"entities and character references are decoded",
         [] {
             StringPayload p;
             ASSERT_TRUE(p.fromXML("<x string=\"a&amp;b&#x41;&#66;\"/>"));
             EXPECT_EQ(p.string, "a&bAB");
         }},
        {"a huge text field is taken whole",
         [] {
             // 1 << 20 is 1048576 characters, which must arrive without being cut.
             const std::string big(1 << 20, 'q');
             StringPayload p;
             ASSERT_TRUE(p.fromXML(wxString::Format("<x string=\"%s\"/>", big)));
             EXPECT_EQ(p.string.length(), big.size());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        row.check();
    }
}

// Under XML's rules a raw tab or line break inside an attribute value is read as a blank, so such
// characters have to be written as character references to come back unchanged.
TEST(SerializablePayloadText, EscapedControlCharactersRoundTrip) {
    // Leading and trailing blanks, tabs and line breaks in a text field.
    const wxString text = "  two\tlines\nhere  ";
    StringPayload p(text), back;
    ASSERT_TRUE(back.fromXML(p.toXML(23)));
    EXPECT_EQ(back.string, text);
}

}  // namespace
