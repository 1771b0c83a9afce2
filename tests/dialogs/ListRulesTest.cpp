// The rules of the list dialogs: splitting ","-joined lists, entries of the
// manual server list, reverse clients and the rows of ignored devices.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ListRules.h"

namespace {

std::vector<wxString> pieces(const wxString& text) {
    const wxArrayString a = listrules::splitList(text);
    return std::vector<wxString>(a.begin(), a.end());
}

TEST(ListRulesTest, ListsSplitAsTheToolkitTokenizerDoes) {
    struct Case {
        const char* text;
        std::vector<wxString> entries;
    };
    // Empty entries count when a filled one follows: ",,a" gives two empty entries and then "a".
    // Those at the end are dropped, so "a,b," and "a,," gain nothing from their last commas. A
    // lone "," still gives one empty entry, while the empty text gives none.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"a,,", {"a"}},
        {",,a", {"", "", "a"}},
        {",a", {"", "a"}},
        {",", {""}},
        {"a b,c", {"a b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pieces(c.text), c.entries) << c.text;
}

TEST(ListRulesTest, EntriesSplitAtTheirLastColon) {
    struct Case {
        const char* entry;
        const char* host;
        int port;
    };
    // Splitting at the last colon keeps an IPv6 host whole: "fe80::1:7575" gives "fe80::1" and
    // 7575. The port is read from its leading digits, so "80x" is 80 and "abc" is 0, and a number
    // too large stops at INT_MAX. Without a colon the whole text serves as both host and port
    // text, which is why "7575" comes back twice and "host" has port 0.
    const Case cases[] = {
        {"myserver:7600", "myserver", 7600},
        {"fe80::1:7575", "fe80::1", 7575},
        {"[fe80::1]:7000", "[fe80::1]", 7000},
        {"host:", "host", 0},
        {"host:abc", "host", 0},
        {"host:80x", "host", 80},
        {"host", "host", 0},
        {"7575", "7575", 7575},
        {"", "", 0},
        {"host:99999999999", "host", INT_MAX},
    };
    for (const Case& c : cases) {
        const listrules::HostPort hp = listrules::splitAtLastColon(c.entry);
        EXPECT_EQ(hp.host, c.host) << c.entry;
        EXPECT_EQ(hp.port, c.port) << c.entry;
    }
}

TEST(ListRulesTest, TypedServers) {
    struct Case {
        const char* typed;
        bool added;
        bool zelvio;
        const char* host;
        int port;
        const char* listed;
    };
    // A missing port becomes 7575. The listed form is in lower case, while the host in the server
    // record keeps the case typed: "MyServer:7600" is listed as "myserver:7600" with host
    // "MyServer". In "[fe80::1]" the colons inside the brackets are not taken for a port
    // separator.
    const Case cases[] = {
        {"MyServer:7600", true, false, "MyServer", 7600, "myserver:7600"},
        {"lab.local", true, false, "lab.local", 7575, "lab.local:7575"},
        {"10.0.0.5:9000", true, false, "10.0.0.5", 9000, "10.0.0.5:9000"},
        {"[FE80::1]:7000", true, false, "[FE80::1]", 7000, "[fe80::1]:7000"},
        {"[fe80::1]", true, false, "[fe80::1]", 7575, "[fe80::1]:7575"},
        // A rendezvous address is kept as typed.
        {"2NEpo7TZRRrLZSi2U-6pmQ", true, true, "", 0, "2NEpo7TZRRrLZSi2U-6pmQ"},
        // Nothing a ","-joined list cannot hold as one entry, and no empty host.
        {"", false, false, "", 0, ""},
        {"a,b:7575", false, false, "", 0, ""},
        {"lab local:7575", false, false, "", 0, ""},
        {"lab\t:7575", false, false, "", 0, ""},
        {":7575", false, false, "", 0, ""},
        {"[]:7575", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto entry = listrules::serverEntry(c.typed);
        ASSERT_EQ(entry.has_value(), c.added);
        // A refused text has no entry to read, and the assertion above has already checked that
        // refusal was expected.
        if (!entry) continue;
        EXPECT_EQ(entry->zelvio, c.zelvio);
        EXPECT_EQ(entry->listed, c.listed);
        // The empty host and port 0 in the rendezvous row only fill the table; they are not
        // compared.
        if (c.zelvio) continue;
        EXPECT_EQ(entry->server.host, c.host);
        EXPECT_EQ(entry->server.port, c.port);
    }
    EXPECT_EQ(listrules::serverPromptDefault(), "server.local:7575");
}

TEST(ListRulesTest, ReverseClientsNeed245AndTakeTheListenersPorts) {
    struct Gate {
        ServerVersion version;
        bool supported;
    };
    // The parts are compared in order of weight, not each by itself. 2.5.0 passes although its
    // revision is below 5, and 2.3.9 fails although its revision is above it.
    const Gate gates[] = {{{2, 4, 4}, false}, {{2, 4, 5}, true}, {{2, 3, 9}, false},
                          {{2, 5, 0}, true},  {{1, 9, 9}, false}, {{4, 9, 0}, true}};
    for (const Gate& g : gates)
        EXPECT_EQ(listrules::supportsReverseClients(g.version), g.supported)
            << int(g.version.major) << "." << int(g.version.minor) << "." << int(g.version.revision);
    EXPECT_EQ(listrules::reverseClientsRefusal(), "Requires version 2.4.5 or later of the Server");

    struct Case {
        const char* typed;
        bool secure;
        const char* host;
        int port;
        const char* row;
    };
    // The secure flag only picks the default port, 7572 with it and 7573 without. A typed port
    // wins, as 9000 does in the secure case. Unlike the listed form of a server entry, the row
    // keeps the case typed.
    const Case cases[] = {
        {"10.0.0.5", false, "10.0.0.5", 7573, "10.0.0.5:7573"},
        {"10.0.0.5", true, "10.0.0.5", 7572, "10.0.0.5:7572"},
        {"10.0.0.5:9000", true, "10.0.0.5", 9000, "10.0.0.5:9000"},
        {"[fe80::1]:7000", false, "[fe80::1]", 7000, "[fe80::1]:7000"},
        {"Desk.Local", false, "Desk.Local", 7573, "Desk.Local:7573"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto client = listrules::reverseClient(c.typed, c.secure);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->client.host, c.host);
        EXPECT_EQ(client->client.port, c.port);
        EXPECT_EQ(client->row, c.row);
        // Removing the row sends the same host and port.
        const listrules::HostPort back = listrules::splitAtLastColon(client->row);
        EXPECT_EQ(back.host, c.host);
        EXPECT_EQ(back.port, c.port);
    }
    for (const char* refused : {"", "a,b", "two words", ":7000"})
        EXPECT_FALSE(listrules::reverseClient(refused, false)) << refused;
}

// The ids of an ignored device are hexadecimal, as the server writes them.
// Accepted: hex digits of either case, with or without "0x"/"0X", at most
// 16 bits. Refused: empty text, a bare "0x", signs, blanks, other
// characters, more than 16 bits.
TEST(ListRulesTest, HexIdsAcceptedAndRefused) {
    struct Case {
        const char* text;
        int id;  // -1: refused
    };
    // The limit is on the value, not on the number of digits: "000ffff" has seven digits and fits,
    // while "10000" has five and is one more than 0xffff.
    const Case cases[] = {
        {"0951", 0x0951}, {"951", 0x0951}, {"0x0951", 0x0951}, {"0X0951", 0x0951}, {"abcd", 0xabcd},
        {"ABCD", 0xabcd}, {"0", 0},        {"ffff", 0xffff},    {"000ffff", 0xffff},
        {"", -1},         {"0x", -1},      {"zz", -1},          {"12g4", -1},       {"-1", -1},
        {"+1", -1},       {" 1", -1},      {"1 ", -1},          {"10000", -1},      {"0x1ffff", -1},
    };
    for (const Case& c : cases) {
        const auto id = listrules::parseHexId(c.text);
        // Zero is a valid id, so refusal is told by the empty optional and mapped to -1, which no
        // 16-bit id can equal.
        EXPECT_EQ(id ? static_cast<int>(*id) : -1, c.id) << c.text;
    }
}

TEST(ListRulesTest, IgnoredDeviceRows) {
    // The text is what the user sees; the entry is the piece of the list exactly as it was
    // written, so that the row can be traced back to it.
    struct Row {
        const char* text;
        const char* entry;
    };
    struct Case {
        const char* list;
        std::vector<Row> rows;
    };
    // Ids are padded to four digits and followed by seven blanks, so each id column is 13
    // characters wide. In "951/a/S1/extra" the id "a" shows as 0x000a and the fourth part is not
    // shown, but the entry keeps it.
    const Case cases[] = {
        {"", {}},
        {"0951/1666/ABC123", {{"0x0951       0x1666       ABC123", "0951/1666/ABC123"}}},
        {"0951/1666", {{"0x0951       0x1666       ", "0951/1666"}}},
        {"951/a/S1/extra", {{"0x0951       0x000a       S1", "951/a/S1/extra"}}},
        {"0x0951/0X1666/", {{"0x0951       0x1666       ", "0x0951/0X1666/"}}},
        // Ids that do not read as such: shown as they came, so that they can
        // still be taken off; they shift nothing.
        {"0951/zz/S,1234/5678", {{"0951/zz/S", "0951/zz/S"}, {"0x1234       0x5678       ", "1234/5678"}}},
        {"0951", {{"0951", "0951"}}},
        // Empty entries name nothing.
        {"1234/5678,,abcd/ef01,", {{"0x1234       0x5678       ", "1234/5678"}, {"0xabcd       0xef01       ", "abcd/ef01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const auto rows = listrules::ignoredRows(c.list);
        // Stops here on a mismatch, since the loop uses one index for both vectors.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].text, c.rows[i].text);
            EXPECT_EQ(rows[i].entry, c.rows[i].entry);
        }
    }
}

// Each tab pads the heading to the 13-character columns of the rows: "Vendor Id" gets four blanks
// and "Product Id" three, putting the second column at 13 and the third at 26. "Identificador"
// already fills all 13, so its one blank moves what follows by one.
TEST(ListRulesTest, IgnoredDevicesHeadingStandsOverItsColumns) {
    const wxString heading = listrules::ignoredHeading("Vendor Id\tProduct Id\tSerial Number");
    EXPECT_EQ(heading, "Vendor Id    Product Id   Serial Number");
    const wxString row = listrules::ignoredRows("0951/1666/ABC123")[0].text;
    EXPECT_EQ(heading.find("Product"), row.find("0x1666"));
    EXPECT_EQ(heading.find("Serial"), row.find("ABC123"));
    // A heading wider than its column keeps a blank after it; one without tabs stays.
    EXPECT_EQ(listrules::ignoredHeading("Identificador\tProducto\tSerie"), "Identificador Producto     Serie");
    EXPECT_EQ(listrules::ignoredHeading("Devices"), "Devices");
    // As the language table writes it.
    EXPECT_EQ(listrules::ignoredHeading("ID produttore\\tID prodotto\\tNumero di serie"),
              "ID produttore ID prodotto  Numero di serie");
}

}  // namespace
