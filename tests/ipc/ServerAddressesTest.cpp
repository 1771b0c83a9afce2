// Server addresses and names beside servers whose host names and names mimic
// another's: the pair each server line of LIST prints names that server and
// no other through SERVER RENAME, SERVER INFO and AUTO USE HUB, the pairs a
// user types name what their text says, and SERVER INFO and AUTO USE HUB
// take a name holding a "," as the name it is and a name that several
// servers read as for none of them.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ClientFixture.h"
#include "LogLine.h"
#include "Payloads.h"

namespace {

using ipctest::ClientTest;

constexpr uint16_t kVictim = 3;
constexpr uint16_t kHostile = 5;

class ServerAddressesTest : public ClientTest {
protected:
    // A server with one device; its link goes to `peer`, the host it was made to.
    void addLinkedServer(uint16_t id, const wxString& hostname, const wxString& peer, uint32_t port,
                         const wxString& name) {
        ServerConnectionState& s = addServer(id, hostname);
        s.connection.host = peer;
        s.connection.port = port;
        s.connection.serverName = name;
        s.connection.serverSerial = wxString::Format("SERIAL-%u", static_cast<unsigned>(id));
        s.devices = {device(id, 1, name + " device")};
        app.ips[id] = peer;
    }
    void addVictim() { addLinkedServer(kVictim, "victim", "10.0.0.5", 7575, "Victim Hub"); }

    // The pair ("<host>:<port>") of the server line of `name` in the LIST text `list`.
    static wxString printedPair(const wxString& list, const wxString& name) {
        const wxString start = "\n" + escapeControlCharacters(name) + " (";
        const size_t line = list.find(start);
        if (line == wxString::npos) return wxString();
        const size_t end = list.find(") \n", line);
        if (end == wxString::npos) return wxString();
        return list.Mid(line + start.length(), end - line - start.length());
    }

    // The pairs of every server line of the LIST text `list`, in its order:
    // the lines between its two blank lines that are no device lines.
    static std::vector<wxString> printedPairs(const wxString& list) {
        std::vector<wxString> pairs;
        int blanks = 0;
        size_t start = 0;
        for (size_t end = list.find('\n'); end != wxString::npos && blanks < 2; end = list.find('\n', start)) {
            const wxString line = list.Mid(start, end - start);
            start = end + 1;
            if (line.empty()) {
                ++blanks;
                continue;
            }
            const size_t open = line.rfind(" (");
            const size_t close = line.rfind(") ");
            if (blanks == 1 && !line.StartsWith("  ") && open != wxString::npos && close != wxString::npos && close > open)
                pairs.push_back(line.Mid(open + 2, close - open - 2));
        }
        return pairs;
    }

    // The connections the AUTO USE HUB request `request` switched; its reply in `reply`.
    std::vector<uint16_t> switched(const wxString& request, wxString* reply = nullptr) {
        const size_t before = recorder.events.size();
        const wxString answer = run(request);
        if (reply) *reply = answer;
        std::vector<uint16_t> ids;
        for (size_t i = before; i < recorder.events.size(); ++i)
            if (recorder.events[i]->GetId() == static_cast<int>(EventId::AutoUseHub))
                ids.push_back(recorder.events[i]->GetPayload<QualifiedAddressPayload>().connectionId);
        return ids;
    }

    // The connections the STOP USING ALL request `request` let go of; its reply in `reply`.
    std::vector<uint16_t> stopped(const wxString& request, wxString* reply = nullptr) {
        const size_t before = recorder.events.size();
        const wxString answer = run(request);
        if (reply) *reply = answer;
        std::vector<uint16_t> ids;
        for (size_t i = before; i < recorder.events.size(); ++i) {
            const wxThreadEvent& e = *recorder.events[i];
            if (e.GetId() == static_cast<int>(EventId::StopUsingAllOnLink))
                ids.push_back(e.GetPayload<QualifiedAddressPayload>().connectionId);
            EXPECT_NE(e.GetId(), static_cast<int>(EventId::StopUsingAllOnServer)) << "a text, not the server it names";
        }
        return ids;
    }

    // The connection whose text SERVER INFO answered `request` with; 0 for another answer.
    uint16_t informed(const wxString& request) {
        const wxString info = run(request);
        for (const auto& [id, server] : client.table)
            if (info.StartsWith("NAME: " + escapeControlCharacters(server.connection.serverName) + "\n") &&
                info.Contains(wxString::Format("\nCONNECTION ID: %u\n", static_cast<unsigned>(id))))
                return id;
        return 0;
    }

    // The connections the renames `request` posted are for (0: every one
    // that takes the host and port for its own); none when it posted none.
    std::vector<uint16_t> renamed(const wxString& request) {
        const size_t before = recorder.events.size();
        EXPECT_EQ(run(request), "OK") << request;
        std::vector<uint16_t> ids;
        for (size_t i = before; i < recorder.events.size(); ++i)
            if (recorder.events[i]->GetId() == static_cast<int>(EventId::SendRenameServerByHostPort))
                ids.push_back(recorder.events[i]->GetPayload<RenameServerByHostnamePortEvent>().connectionId);
        return ids;
    }
};

// The host names a server might report to make its server line name another
// server, with the pairs LIST prints for it and for the victim ("victim" on
// 10.0.0.5 port 7575); the hostile server's link goes to 10.0.0.6 unless
// the row says otherwise.
struct HostileHost {
    wxString hostname;
    uint32_t port;
    const char* hostilePrinted;
    const char* victimPrinted;
    wxString peer = "10.0.0.6";
};

const std::vector<HostileHost>& hostileHosts() {
    static const std::vector<HostileHost> hosts = {
        // A ":" before the port: the host is what comes before the last ":".
        {"victim:7575", 7575, "victim:7575:7575", "victim:7575"},
        {"victim:7575:7575", 7575, "victim:7575:7575:7575", "victim:7575"},
        {"fe80::1", 7576, "fe80::1:7576", "victim:7575"},
        // "," splits the request: the address would end before it.
        {"victim:7575,x", 7576, "10.0.0.6:7576", "victim:7575"},
        {"victim,x", 7575, "10.0.0.6:7575", "victim:7575"},
        {"victim:7575,", 7576, "fe80::2:7576", "victim:7575", "fe80::2"},
        // The victim's name and port, or its peer address, from another host.
        {"victim", 7575, "10.0.0.6:7575", "10.0.0.5:7575"},
        {"10.0.0.5", 7575, "10.0.0.6:7575", "victim:7575"},
        {"10.0.0.5", 7576, "10.0.0.5:7576", "victim:7575"},  // another port: its own
        // Blanks, control characters, the line's parentheses.
        {" victim", 7575, "10.0.0.6:7575", "victim:7575"},
        {"victim ", 7576, "10.0.0.6:7576", "victim:7575"},
        {wxString::FromUTF8("victim\xC2\xA0"), 7575, "10.0.0.6:7575", "victim:7575"},
        {"victim\x07", 7575, "10.0.0.6:7575", "victim:7575"},
        {"victim\n", 7575, "10.0.0.6:7575", "victim:7575"},
        {"victim) (10.0.0.5", 7575, "10.0.0.6:7575", "victim:7575"},
        // Format characters: "victim" and a zero-width space or a mark of
        // writing direction shows as "victim".
        {wxString::FromUTF8("victim\xE2\x80\x8B"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xE2\x80\x8F"), 7576, "10.0.0.6:7576", "victim:7575"},
        {wxString::FromUTF8("\xE2\x80\xAE" "mitciv"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("vic\xC2\xADtim"), 7575, "10.0.0.6:7575", "victim:7575"},
        // Default-ignorable characters that are no format characters: a
        // grapheme joiner, Hangul fillers (letters), variation selectors.
        {wxString::FromUTF8("victim\xCD\x8F"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xE1\x85\x9F"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xE1\x85\xA0"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xE3\x85\xA4"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xEF\xBE\xA0"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xEF\xB8\x8F"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("victim\xF3\xA0\x84\x80"), 7575, "10.0.0.6:7575", "victim:7575"},
        {wxString::FromUTF8("vic\xE1\xA0\x8Btim"), 7576, "10.0.0.6:7576", "victim:7575"},
        // A code point UTF-8 cannot carry: no request carries it.
        {wxString("victim") + wxUniChar(0x110000), 7575, "10.0.0.6:7575", "victim:7575"},
        // Brackets and letter case are carried as they are.
        {"[victim]:7575", 7575, "[victim]:7575:7575", "victim:7575"},
        {"[victim", 7575, "[victim:7575", "victim:7575"},
        {"VICTIM", 7575, "VICTIM:7575", "victim:7575"},
        // No host name of its own: the host its link was made to.
        {"", 7576, "10.0.0.6:7576", "victim:7575"},
    };
    return hosts;
}

TEST_F(ServerAddressesTest, EveryServerLineNamesItsOwnServerThroughServerRename) {
    // None of them makes the toolkit fail to write a text as UTF-8.
    testbus::AssertionLog assertions;
    for (const HostileHost& row : hostileHosts()) {
        SCOPED_TRACE(escapeControlCharacters(row.hostname) + " on " + row.peer);
        client.table.clear();
        addVictim();
        addLinkedServer(kHostile, row.hostname, row.peer, row.port, "Hostile Hub");
        const wxString list = run("LIST");
        const wxString hostile = printedPair(list, "Hostile Hub");
        const wxString victim = printedPair(list, "Victim Hub");
        EXPECT_EQ(hostile, row.hostilePrinted) << list;
        EXPECT_EQ(victim, row.victimPrinted) << list;
        EXPECT_EQ(renamed("SERVER RENAME," + hostile + ",New"), std::vector<uint16_t>{kHostile});
        EXPECT_EQ(renamed("SERVER RENAME," + victim + ",New"), std::vector<uint16_t>{kVictim});
        // STOP USING ALL, SERVER INFO and AUTO USE HUB take the pair as well.
        EXPECT_EQ(stopped("STOP USING ALL," + hostile), std::vector<uint16_t>{kHostile});
        EXPECT_EQ(stopped("STOP USING ALL," + victim), std::vector<uint16_t>{kVictim});
        EXPECT_EQ(informed("SERVER INFO," + hostile), kHostile);
        EXPECT_EQ(informed("SERVER INFO," + victim), kVictim);
        EXPECT_EQ(switched("AUTO USE HUB," + hostile), std::vector<uint16_t>{kHostile});
        EXPECT_EQ(switched("AUTO USE HUB," + victim), std::vector<uint16_t>{kVictim});
        EXPECT_TRUE(testbus::AssertionLog::failed.empty()) << testbus::AssertionLog::failed.front();
        testbus::AssertionLog::failed.clear();
    }
}

// All of them at once, each beside the others: still every server line names
// its own server.
TEST_F(ServerAddressesTest, HostileHostNamesTogetherStillNameOnlyTheirOwnServer) {
    addVictim();
    uint16_t id = 10;
    for (const HostileHost& row : hostileHosts()) {
        addLinkedServer(id, row.hostname, row.peer == "10.0.0.6" ? wxString::Format("10.0.1.%u", id) : row.peer,
                        row.port, wxString::Format("Hostile %u", static_cast<unsigned>(id)));
        ++id;
    }
    const wxString list = run("LIST");
    for (const auto& [serverId, server] : client.table) {
        const wxString pair = printedPair(list, server.connection.serverName);
        SCOPED_TRACE(pair);
        ASSERT_FALSE(pair.empty()) << server.connection.serverName << "\n" << list;
        EXPECT_EQ(pair.Find(','), wxNOT_FOUND);
        EXPECT_EQ(renamed("SERVER RENAME," + pair + ",New"), std::vector<uint16_t>{serverId});
        EXPECT_EQ(stopped("STOP USING ALL," + pair), std::vector<uint16_t>{serverId});
        EXPECT_EQ(informed("SERVER INFO," + pair), serverId);
        EXPECT_EQ(switched("AUTO USE HUB," + pair), std::vector<uint16_t>{serverId});
    }
}

TEST_F(ServerAddressesTest, TypedPairsNameWhatTheirTextSays) {
    addVictim();
    addLinkedServer(kHostile, "victim:7575", "10.0.0.6", 7575, "Hostile Hub");
    testbus::LogCapture log;
    // The host before the last ":": the hostile server's own host name.
    EXPECT_EQ(renamed("SERVER RENAME,victim:7575:7575,X"), std::vector<uint16_t>{kHostile});
    EXPECT_EQ(renamed("SERVER RENAME,victim:7575,X"), std::vector<uint16_t>{kVictim});
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.6:7575,X"), std::vector<uint16_t>{kHostile});
    // A port beyond its field is refused, not cut to 7575 (2^32 + 7575).
    const size_t before = recorder.with(EventId::SendRenameServerByHostPort).size();
    EXPECT_EQ(run("SERVER RENAME,victim:4294974871,X"), "ERROR: Invalid address");
    EXPECT_EQ(run("SERVER RENAME,victim:-1,X"), "ERROR: Invalid address");
    EXPECT_EQ(recorder.with(EventId::SendRenameServerByHostPort).size(), before);
    EXPECT_TRUE(log.contains("Server address \"victim:4294974871\" refused: the port 4294974871 is beyond 0 to 65535"));

    // A server calling itself by another's peer address does not take it.
    client.table.clear();
    addVictim();
    addLinkedServer(kHostile, "10.0.0.5", "10.0.0.6", 7575, "Hostile Hub");
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.5:7575,X"), std::vector<uint16_t>{kVictim});
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.6:7575,X"), std::vector<uint16_t>{kHostile});

    // Two servers reporting one host name and port (a server may take
    // another's host name after a script read LIST): neither is renamed,
    // and the answer gives the pair of each line, which names it alone.
    client.table.clear();
    addVictim();
    addLinkedServer(kHostile, "victim", "10.0.0.6", 7575, "Hostile Hub");
    const size_t renames = recorder.with(EventId::SendRenameServerByHostPort).size();
    EXPECT_EQ(run("SERVER RENAME,victim:7575,X"), "ERROR: \"victim:7575\" names 2 servers; name one by the address "
                                                  "LIST shows for it: Victim Hub (10.0.0.5:7575), Hostile Hub "
                                                  "(10.0.0.6:7575)");
    EXPECT_EQ(recorder.with(EventId::SendRenameServerByHostPort).size(), renames);
    EXPECT_TRUE(log.contains("Server address \"victim:7575\" refused: 2 connected servers report the host name "
                             "\"victim\" with the port 7575 (Victim Hub (10.0.0.5:7575), Hostile Hub (10.0.0.6:7575))"));
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.5:7575,X"), std::vector<uint16_t>{kVictim});
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.6:7575,X"), std::vector<uint16_t>{kHostile});

    // No connected server has the address: every connection judges it, as before.
    EXPECT_EQ(renamed("SERVER RENAME,elsewhere:7575,X"), std::vector<uint16_t>{0});

    // A port is the digits LIST prints and nothing else: a text that starts
    // with a server's pair, or writes its port otherwise, names no server.
    client.table.clear();
    addVictim();
    addLinkedServer(kHostile, "hostile", "10.0.0.6", 7575, "Hostile Hub");
    const std::pair<wxString, const char*> noPairs[] = {
        {"victim:7575x", "the port \"7575x\" is not a port as LIST shows one"},
        {"10.0.0.5:7575x", "the port \"7575x\" is not a port as LIST shows one"},
        {"10.0.0.5:07575", "the port \"07575\" is not a port as LIST shows one"},
        {"10.0.0.5:+7575", "the port \"+7575\" is not a port as LIST shows one"},
        {"10.0.0.5:7575 (Hostile Hub)", "the port \"7575 (Hostile Hub)\" is not a port as LIST shows one"},
        {wxString::FromUTF8("10.0.0.5:7575\xE2\x80\x8B"), "is not a port as LIST shows one"},
        {"10.0.0.5:", "the port \"\" is not a port as LIST shows one"},
        {"10.0.0.5", "it has no \":\" before a port"},
        {"10.0.0.5:65536", "the port 65536 is beyond 0 to 65535"},
    };
    const auto logged = [&] {
        std::string all;
        for (const std::string& line : log.lines) all += line + "\n";
        return all;
    };
    for (const auto& [text, why] : noPairs) {
        SCOPED_TRACE(escapeControlCharacters(text));
        const size_t renames = recorder.with(EventId::SendRenameServerByHostPort).size();
        EXPECT_EQ(run("SERVER RENAME," + text + ",X"), "ERROR: Invalid address");
        EXPECT_EQ(recorder.with(EventId::SendRenameServerByHostPort).size(), renames);
        EXPECT_TRUE(log.contains("Server address \"" + escapeControlCharacters(text).utf8_string() + "\" refused: "))
            << logged();
        EXPECT_TRUE(log.contains(why)) << logged();
    }
    EXPECT_EQ(renamed("SERVER RENAME,10.0.0.5:7575,X"), std::vector<uint16_t>{kVictim});
    EXPECT_EQ(renamed("SERVER RENAME,victim:0,X"), std::vector<uint16_t>{0}) << "port 0 is a port";
}

// SERVER INFO and AUTO USE HUB beside a server whose name mimics the
// victim's ("Victim Hub", host name "victim" on 10.0.0.5 port 7575): a name
// holding a "," is the name it is, a name only one server reads as names it
// as before (letter case and blanks aside), and a text that names both
// servers, by name or by pair, names neither.
TEST_F(ServerAddressesTest, ServerInfoAndAutoUseHubTakeATextThatNamesOneServer) {
    enum Names { Victim, Hostile, Neither, None };
    struct Row {
        wxString hostileName;
        wxString typed;  // after "SERVER INFO," and "AUTO USE HUB,"
        Names names;
        wxString victimName = "Victim Hub";
    };
    const wxString zwsp = wxString::FromUTF8("\xE2\x80\x8B");
    const wxString cafeComposed = wxString::FromUTF8("Caf\xC3\xA9");      // one letter
    const wxString cafeDecomposed = wxString::FromUTF8("Cafe\xCC\x81");   // e and a combining acute
    const Row rows[] = {
        // A name holding a "," is not cut to another server's.
        {"Victim Hub,x", "Victim Hub,x", Hostile},
        {"Victim Hub,,x", "Victim Hub,,x", Hostile},
        {"Victim Hub, x", "Victim Hub, x", Hostile},
        {",Victim Hub", ",Victim Hub", Hostile},
        {"Victim Hub,x", "Victim Hub", Victim},
        {"Victim Hub,x", "Victim Hub,y", Victim},  // no server has the whole text: the first argument, as always
        // Another server's name in other letters, with blanks, or as it is:
        // what names the one names the other too.
        {"victim hub", "victim hub", Neither},
        {"VICTIM HUB", "Victim Hub", Neither},
        {"Victim Hub ", "Victim Hub ", Neither},  // the request's blanks are lost at its end
        {" Victim Hub", " Victim Hub", Neither},
        {" Victim Hub", "Victim Hub", Neither},
        {" Victim Hub", "  Victim Hub", Neither},
        {"Victim Hub", "Victim Hub", Neither},
        {"Victim  Hub", "Victim Hub", Neither},
        {wxString::FromUTF8("Victim\xC2\xA0Hub"), "Victim Hub", Neither},      // no-break space
        {wxString::FromUTF8("Victim Hub\xE2\x80\x8B"), "Victim Hub", Neither},  // zero-width space
        {wxString::FromUTF8("Victim Hub\xE2\x80\x8F"), "victim hub", Neither},  // right-to-left mark
        {wxString::FromUTF8("\xC3\x89" "cole"), wxString::FromUTF8("\xC3\xA9" "cole"), Hostile},  // letter case beyond ASCII
        // Characters that show nothing and are no format characters.
        {wxString::FromUTF8("Victim Hub\xCD\x8F"), "Victim Hub", Neither},          // grapheme joiner
        {wxString::FromUTF8("Victim\xE1\x85\x9F Hub"), "Victim Hub", Neither},      // Hangul fillers
        {wxString::FromUTF8("Victim Hub\xE1\x85\xA0"), "Victim Hub", Neither},
        {wxString::FromUTF8("Victim Hub\xE3\x85\xA4"), "Victim Hub", Neither},
        {wxString::FromUTF8("Victim Hub\xEF\xB8\x8F"), "Victim Hub", Neither},      // variation selectors
        {wxString::FromUTF8("Victim Hub\xF3\xA0\x84\x80"), "Victim Hub", Neither},
        // One name in two encodings: a letter with its accent, or the
        // letter and a combining accent.
        {cafeComposed, cafeComposed, Neither, cafeDecomposed},
        {cafeComposed, cafeDecomposed, Neither, cafeDecomposed},
        {cafeDecomposed, wxString::FromUTF8("CAF\xC3\x89"), Neither, cafeComposed},
        {"Cafe", cafeComposed, Victim, cafeDecomposed},
        {wxString::FromUTF8("Caf\xC3\xA8"), cafeDecomposed, Victim, cafeComposed},  // another accent
        // A name that is another server's pair, or starts with it: the
        // pair is the whole text as LIST prints it, and a text that is both
        // a pair and a name names both servers.
        {"victim:7575", "victim:7575", Neither},
        {"10.0.0.5:7575", "10.0.0.5:7575", Neither},
        {"10.0.0.5:7575", " 10.0.0.5:7575 ", Neither},
        {"10.0.0.5:7575x", "10.0.0.5:7575x", Hostile},
        {"10.0.0.5:07575", "10.0.0.5:07575", Hostile},
        {"10.0.0.5:7575 (Hostile Hub)", "10.0.0.5:7575 (Hostile Hub)", Hostile},
        {"victim:7575x", "victim:7575x", Hostile},
        {"10.0.0.5:7575" + zwsp, "10.0.0.5:7575" + zwsp, Hostile},
        {"10.0.0.5:7575" + zwsp, "10.0.0.5:7575", Neither},  // as a reader types what the line shows
        {"10.0.0.5:7575,x", "10.0.0.5:7575,x", Hostile},
        {"10.0.0.5:7575,x", "10.0.0.5:7575,y", None},       // no pair, and the first argument no name
        {"Hostile Hub", "10.0.0.5:7575x", None},
        {"Hostile Hub", "10.0.0.5:07575", None},
        {"Hostile Hub", "10.0.0.5:7575,x", None},
        // Names no other server reads as: as before, in any letter case and
        // with blanks around them; the pair of a server line names its server.
        {"Hostile Hub", "victim hub", Victim},
        {"Hostile Hub", "  Victim Hub ", Victim},
        {"Hostile Hub", "Hostile Hub", Hostile},
        {"Victim Hub", "hostile:7575", Hostile},
        {"Victim Hub", "10.0.0.6:7575", Hostile},
        {"Hostile Hub", "Victim", None},
        {"Hostile Hub", "", None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(escapeControlCharacters(row.hostileName) + " beside " + row.victimName + " typed " + row.typed);
        client.table.clear();
        addLinkedServer(kVictim, "victim", "10.0.0.5", 7575, row.victimName);
        addLinkedServer(kHostile, "hostile", "10.0.0.6", 7575, row.hostileName);
        const uint16_t expected = row.names == Victim ? kVictim : row.names == Hostile ? kHostile : 0;
        wxString reply;
        const std::vector<uint16_t> ids = switched("AUTO USE HUB," + row.typed, &reply);
        EXPECT_EQ(ids, expected == 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>{expected});
        if (row.names != Neither) {
            EXPECT_EQ(reply, "OK");
            EXPECT_EQ(informed("SERVER INFO," + row.typed), expected);
            if (row.names == None) {
                EXPECT_EQ(run("SERVER INFO," + row.typed), "");
            }
            continue;
        }
        // The answer says so, with the pair that names each as its LIST line shows it.
        const std::vector<wxString> pairs = printedPairs(run("LIST"));
        ASSERT_EQ(pairs.size(), 2u);
        const wxString& victim = pairs[0];  // by connection id
        const wxString& hostile = pairs[1];
        wxString typed = row.typed;
        typed.Trim(true).Trim(false);
        const wxString answer = wxString::Format(
            "ERROR: \"%s\" names 2 servers; name one by the address LIST shows for it: %s (%s), %s (%s)", typed,
            row.victimName, victim, escapeControlCharacters(row.hostileName), hostile);
        EXPECT_EQ(reply, answer);
        EXPECT_EQ(run("SERVER INFO," + row.typed), answer);
        EXPECT_EQ(informed("SERVER INFO," + victim), kVictim);
        EXPECT_EQ(informed("SERVER INFO," + hostile), kHostile);
        EXPECT_EQ(switched("AUTO USE HUB," + victim), std::vector<uint16_t>{kVictim});
        EXPECT_EQ(switched("AUTO USE HUB," + hostile), std::vector<uint16_t>{kHostile});
    }
}

// Servers that take the victim's host name after a script has read LIST
// ("victim" on 10.0.0.5 port 7575, its line "victim:7575"): one on its port
// from another address, one on another port in other letters. The pair the
// script read names two servers now, so none, in every command that takes a
// server; the answer gives the lines as LIST prints them now, each of which
// names its server alone. A pair no server has lets nothing go and says so.
TEST_F(ServerAddressesTest, APairThatNamesTwoServersSinceListNamesNoneInAnyCommand) {
    addVictim();
    const wxString before = printedPair(run("LIST"), "Victim Hub");
    ASSERT_EQ(before, "victim:7575");
    addLinkedServer(kHostile, "victim", "10.0.0.6", 7575, "Hostile Hub");
    addLinkedServer(7, "VICTIM", "10.0.0.5", 7576, "Other Hub");
    const wxString list = run("LIST");
    EXPECT_EQ(printedPairs(list), (std::vector<wxString>{"10.0.0.5:7575", "10.0.0.6:7575", "VICTIM:7576"})) << list;
    const wxString answer = "ERROR: \"victim:7575\" names 2 servers; name one by the address LIST shows for it: "
                            "Victim Hub (10.0.0.5:7575), Hostile Hub (10.0.0.6:7575)";
    const size_t renames = recorder.with(EventId::SendRenameServerByHostPort).size();
    EXPECT_EQ(run("SERVER RENAME," + before + ",New"), answer);
    EXPECT_EQ(recorder.with(EventId::SendRenameServerByHostPort).size(), renames);
    wxString reply;
    EXPECT_TRUE(stopped("STOP USING ALL," + before, &reply).empty());
    EXPECT_EQ(reply, answer);
    EXPECT_TRUE(switched("AUTO USE HUB," + before, &reply).empty());
    EXPECT_EQ(reply, answer);
    EXPECT_EQ(run("SERVER INFO," + before), answer);
    // The lines LIST prints now name one server each.
    const uint16_t ids[] = {kVictim, kHostile, 7};
    for (size_t i = 0; i < 3; ++i) {
        const wxString pair = printedPairs(list)[i];
        SCOPED_TRACE(pair);
        EXPECT_EQ(renamed("SERVER RENAME," + pair + ",New"), std::vector<uint16_t>{ids[i]});
        EXPECT_EQ(stopped("STOP USING ALL," + pair), std::vector<uint16_t>{ids[i]});
        EXPECT_EQ(informed("SERVER INFO," + pair), ids[i]);
        EXPECT_EQ(switched("AUTO USE HUB," + pair), std::vector<uint16_t>{ids[i]});
    }
    // By the host the link was made to: that host alone names both servers there.
    EXPECT_TRUE(stopped("STOP USING ALL,10.0.0.5", &reply).empty());
    EXPECT_EQ(reply, "ERROR: \"10.0.0.5\" names 2 servers; name one by the address LIST shows for it: Victim Hub "
                     "(10.0.0.5:7575), Other Hub (VICTIM:7576)");
    EXPECT_EQ(stopped("STOP USING ALL,10.0.0.6"), std::vector<uint16_t>{kHostile});
    EXPECT_TRUE(stopped("STOP USING ALL,elsewhere:7575", &reply).empty());
    EXPECT_EQ(reply, "ERROR: \"elsewhere:7575\" names no connected server");
}

// Servers named by each pair the victim's line could print: the line still
// prints one, which SERVER RENAME takes for the victim alone, and which
// names no server in SERVER INFO and AUTO USE HUB, as it names two there.
TEST_F(ServerAddressesTest, ServersNamedLikeEveryPairOfAnotherLeaveItsLineAPairThatNamesNoOtherServer) {
    addVictim();
    addLinkedServer(kHostile, "hostile", "10.0.0.6", 7575, "victim:7575");
    addLinkedServer(7, "other", "10.0.0.7", 7575, "10.0.0.5:7575");
    const wxString list = run("LIST");
    const wxString victim = printedPair(list, "Victim Hub");
    EXPECT_EQ(victim, "victim:7575") << list;
    EXPECT_EQ(renamed("SERVER RENAME," + victim + ",New"), std::vector<uint16_t>{kVictim});
    for (const wxString& pair : {wxString("victim:7575"), wxString("10.0.0.5:7575")}) {
        SCOPED_TRACE(pair);
        wxString reply;
        EXPECT_TRUE(switched("AUTO USE HUB," + pair, &reply).empty());
        EXPECT_TRUE(reply.StartsWith("ERROR: \"" + pair + "\" names 2 servers")) << reply;
        EXPECT_EQ(informed("SERVER INFO," + pair), 0);
    }
    // The others' lines name them everywhere, and the victim's name names it.
    for (const uint16_t id : {kHostile, uint16_t{7}}) {
        const wxString pair = printedPair(list, client.table[id].connection.serverName);
        EXPECT_EQ(informed("SERVER INFO," + pair), id) << pair;
        EXPECT_EQ(switched("AUTO USE HUB," + pair), std::vector<uint16_t>{id}) << pair;
    }
    EXPECT_EQ(informed("SERVER INFO,Victim Hub"), kVictim);
}

// Two connections to one numeric address and port are one server, which its
// name names.
TEST_F(ServerAddressesTest, TwoLinksToOneServerAreOneServerByName) {
    addVictim();
    addLinkedServer(kHostile, "victim", "10.0.0.5", 7575, "Victim Hub");
    EXPECT_EQ(informed("SERVER INFO,Victim Hub"), kVictim);
    EXPECT_EQ(switched("AUTO USE HUB,Victim Hub"), std::vector<uint16_t>{kVictim});
    EXPECT_EQ(switched("AUTO USE HUB,10.0.0.5:7575"), std::vector<uint16_t>{kVictim});
}

}  // namespace
