// The multicast DNS query, the name reader and the reading of answers, on
// crafted datagrams: well-formed replies, several instances in one reply, and
// hostile ones (compression loops, pointers out of the packet, oversize names,
// truncated records).

#include <gtest/gtest.h>

#include "DnsPacket.h"
#include "MdnsMessage.h"

namespace {

using dnstest::Packet;

using dnstest::kPlain;
using dnstest::kTLS;

// Offsets count from the start of the datagram, and a fresh Packet already holds the 12-byte
// header, so the first byte a test adds lies at 12. An empty result means the name was refused; an
// empty string is a name that read well.
std::optional<std::string> nameAt(const Packet& p, size_t offset, size_t* next = nullptr) {
    return mdns::readName(p.bytes.data(), p.bytes.size(), offset, next);
}

std::vector<mdns::FoundService> parse(const Packet& p) { return mdns::parseResponse(p.bytes.data(), p.bytes.size()); }

// What the finder would hand over for each instance of the datagram.
std::vector<std::string> accepted(const Packet& p, const std::string& query = kPlain, bool preferIPv6 = false,
                                  const std::string& interfaceName = "") {
    // Services that accept() refuses leave no entry, so an expected empty list covers both a
    // datagram without instances and one whose instances were all turned down.
    std::vector<std::string> out;
    for (const auto& s : parse(p)) {
        auto a = mdns::accept(s, query, preferIPv6, interfaceName);
        if (a) out.push_back(a->host + " " + std::to_string(a->port) + (a->secure ? " TLS " : " plain ") + a->name);
    }
    return out;
}

TEST(MdnsQueryTest, ThePtrQuestionForThePlainTypeIs36BytesWithTheClassOfTheBoundPort) {
    const auto unicast = mdns::buildQuery(kPlain, true);
    // The header takes 12 bytes, with a question count of 1 in bytes 4 and 5. The name takes 8 + 5
    // + 6 + 1 = 20, and type 12 (PTR) and the class take 4, which makes 36. The top bit of the
    // class, 0x80, asks for a unicast reply.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, '_', 'o', 'r', 'v', 'u', 's', 'b',
                                           4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0x80, 1};
    EXPECT_EQ(unicast, expected);
    auto multicast = mdns::buildQuery(kPlain, false);
    EXPECT_EQ(multicast.size(), 36u);
    // Bytes 34 and 35 are the class, the last two of the 36. Without the unicast bit they read 0,
    // 1 instead of 0x80, 1.
    EXPECT_EQ(multicast[34], 0);
    EXPECT_EQ(multicast[35], 1);
    // And the query reads back as its own name.
    EXPECT_EQ(mdns::readName(unicast.data(), unicast.size(), 12), kPlain);
    // The first label of the TLS type, "_ssl_orvusb", is four characters longer than "_orvusb", so
    // 36 becomes 40.
    EXPECT_EQ(mdns::buildQuery(kTLS, true).size(), 40u);
}

TEST(MdnsNameTest, CompressedNamesReadWholeAndReportWhereTheyEnd) {
    Packet p;
    p.name("local.");                       // 12
    const size_t compressed = p.here();     // "server" + pointer to "local."
    // These labels take bytes 19 to 25 and the pointer 26 and 27, so the compressed name ends at
    // 28.
    p.labels("server.").pointer(12);
    const size_t end = p.here();
    p.labels("x.").pointer(compressed);     // two pointers in a row
    size_t next = 0;
    EXPECT_EQ(nameAt(p, 12, &next), "local.");
    // "local." takes a length byte, five letters and the closing zero: 7 bytes from 12, so the
    // next field starts at 19.
    EXPECT_EQ(next, 19u);
    EXPECT_EQ(nameAt(p, compressed, &next), "server.local.");
    // The end is the byte after the first pointer, not the place where the pointer leads. A reader
    // that reported 19 here would take the record's type from the wrong bytes.
    EXPECT_EQ(next, end);
    EXPECT_EQ(nameAt(p, end), "x.server.local.");
    Packet root;
    root.u8(0);
    // A lone zero byte is the root name. It must come back as an empty string and not as a
    // refusal, and the comparison fails if the optional holds no value.
    EXPECT_EQ(nameAt(root, 12), "");
}

TEST(MdnsNameTest, BrokenNamesAreRefused) {
    struct Case {
        // The text is also the verdict: the loop at the end expects a name to read just when its
        // text contains "(fine)". A new case that should pass needs that mark.
        const char* what;
        Packet packet;
        size_t offset;
    };
    std::vector<Case> cases;
    {
        Packet p;  // a pointer to itself
        p.pointer(12);
        cases.push_back({"pointer to itself", p, 12});
    }
    {
        Packet p;  // a label, then a pointer back to that label: a loop
        p.labels("a.").pointer(12);
        cases.push_back({"loop through a label", p, 12});
    }
    {
        Packet p;  // two pointers that point at each other
        // The pointers lie at 12 and 14. Reading at 12 meets a forward pointer at once; reading at
        // 14 first goes back to 12 and meets it there, so both entries of the loop are tried.
        p.pointer(14).pointer(12);
        cases.push_back({"pointer forward", p, 12});
        cases.push_back({"loop of two pointers", p, 14});
    }
    {
        Packet p;
        // 0x3FFF is the largest offset that the 14 bits of a pointer can hold, far past the end of
        // this small datagram.
        p.pointer(0x3FFF);
        cases.push_back({"pointer out of the packet", p, 12});
    }
    {
        Packet p;
        // A pointer is two bytes long. Only its first is present, so the reader must check the
        // length before it fetches the second.
        p.u8(0xC0);
        cases.push_back({"pointer cut by the end", p, 12});
    }
    {
        Packet p;
        p.u8(10).raw({'a', 'b'});
        cases.push_back({"label cut by the end", p, 12});
    }
    {
        Packet p;
        p.labels("a.");
        cases.push_back({"no closing zero", p, 12});
    }
    {
        Packet p;
        // The two top bits of a length byte are 00 for a label and 11 for a pointer. 0x40 has 01,
        // which is neither.
        p.u8(0x40).u8(0);
        cases.push_back({"reserved label type", p, 12});
    }
    {
        Packet p;
        std::string labels;
        // Each label takes two bytes, so the name is 65 * 2 + 1 = 131 bytes long. That is well
        // under 255, so the refusal comes from the number of labels and not from the size.
        for (int i = 0; i < 65; ++i) labels += "a.";
        p.name(labels);
        cases.push_back({"65 labels", p, 12});
    }
    {
        Packet p;
        const std::string l63(63, 'x');
        // Three labels of 64 bytes with their length bytes make 192, the fourth adds 63 and the
        // closing zero 1: 256, one more than a DNS name may have.
        p.name(l63 + "." + l63 + "." + l63 + "." + std::string(62, 'y') + ".");
        cases.push_back({"256 bytes on the wire", p, 12});
    }
    {
        // Seventeen pointers in a row, each to the one before.
        Packet p;
        p.name("z.");
        size_t previous = 12;
        // "z." fills bytes 12 to 14, so the pointers lie at 15, 17 and so on up to 47. After the
        // loop, previous is 47, the start of a chain of 17; two bytes earlier, at 45, the chain
        // has 16 and is still read.
        for (int i = 0; i < 17; ++i) {
            const size_t at = p.here();
            p.pointer(previous);
            previous = at;
        }
        cases.push_back({"17 pointers in a row", p, previous});
        cases.push_back({"16 pointers in a row (fine)", p, previous - 2});
    }
    {
        Packet p;
        const std::string l63(63, 'x');
        // One letter fewer than in the refused case: 192 + 62 + 1 = 255, the longest name allowed.
        // The two cases together pin the limit from both sides.
        p.name(l63 + "." + l63 + "." + l63 + "." + std::string(61, 'y') + ".");
        cases.push_back({"255 bytes on the wire (fine)", p, 12});
    }
    for (auto& c : cases) {
        const bool fine = std::string(c.what).find("(fine)") != std::string::npos;
        EXPECT_EQ(nameAt(c.packet, c.offset).has_value(), fine) << c.what;
    }
}

TEST(MdnsAnswerTest, EveryInstanceOfOneReplyIsAServerWithItsOwnNamePortAndAddress) {
    // Two servers of one host in one reply, their records in different orders,
    // the way a responder packs them; then a third on another host.
    Packet p;
    p.record(kPlain, 12, Packet::nameData("Hub A._orvusb._tcp.local."));
    p.record(kPlain, 12, Packet::nameData("Hub B._orvusb._tcp.local."));
    // The SRV record of B comes before that of A, so matching records by their order instead of
    // their owner name would swap ports 7001 and 7002.
    p.record("Hub B._orvusb._tcp.local.", 33, Packet::srv(7002, "box.local."));
    p.record("Hub A._orvusb._tcp.local.", 16, Packet::txt("Server A"));
    p.record("Hub A._orvusb._tcp.local.", 33, Packet::srv(7001, "box.local."));
    p.record("Hub B._orvusb._tcp.local.", 16, Packet::txt("Server B"));
    // Both instances name box.local. as their target, so this one address record has to serve the
    // two of them.
    p.record("box.local.", 1, Packet::a("10.0.0.5"));
    p.service(kPlain, "Hub C._orvusb._tcp.local.", "Server C", 7003, "other.local.", "10.0.0.6");
    // The comparison depends on order: the services come out in the order of their PTR records,
    // although the SRV records of A and B arrived the other way round.
    EXPECT_EQ(accepted(p), (std::vector<std::string>{"10.0.0.5 7001 plain Server A", "10.0.0.5 7002 plain Server B",
                                                     "10.0.0.6 7003 plain Server C"}));
}

TEST(MdnsAnswerTest, TheAcceptanceRuleOnSingleReplies) {
    struct Case {
        // The defaults stand for a plain finder that prefers IPv4 and knows no interface, so a
        // case spells out just what differs from that. The packet is copied, which lets a block go
        // on adding records to p for its next case.
        Case(const char* w, const Packet& p, std::vector<std::string> e, std::string q = kPlain, bool prefer = false,
             std::string i = "")
            : what(w), packet(p), expected(std::move(e)), query(std::move(q)), preferIPv6(prefer), interfaceName(std::move(i)) {}
        const char* what;
        Packet packet;
        std::vector<std::string> expected;
        std::string query;
        bool preferIPv6;
        std::string interfaceName;
    };
    std::vector<Case> cases;
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        cases.push_back({"a complete answer", p, {"10.1.1.1 7575 plain Name"}});
    }
    {
        Packet p;
        // An instance starts with a PTR record. The SRV and address records alone are complete
        // enough to connect, yet they yield no service.
        p.record("Hub._orvusb._tcp.local.", 33, Packet::srv(7575, "h.local."));
        p.record("h.local.", 1, Packet::a("10.1.1.1"));
        cases.push_back({"no PTR record", p, {}});
    }
    {
        Packet p;
        // The service type is matched with its case, so the upper-case labels give no result. The
        // next case shows the same for the domain.
        p.service("_ORVUSB._tcp.local.", "Hub._ORVUSB._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        cases.push_back({"service labels in upper case", p, {}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.LOCAL.", "Name", 7575, "h.local.", "10.1.1.1");
        cases.push_back({"domain in upper case", p, {}});
    }
    {
        Packet p;
        // Security is decided by the letters "SSL" in the instance name, in upper case. The
        // lower-case case below comes out as plain.
        p.service(kPlain, "SSL Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        cases.push_back({"SSL in the instance name", p, {"10.1.1.1 7575 TLS Name"}});
    }
    {
        Packet p;
        p.service(kPlain, "ssl hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        cases.push_back({"ssl in lower case", p, {"10.1.1.1 7575 plain Name"}});
    }
    {
        Packet p;
        p.service(kTLS, "Hub._ssl_orvusb._tcp.local.", "Name", 7574, "h.local.", "10.1.1.1");
        // The TLS service type does not make the result secure, as the instance name lacks "SSL".
        // The same packet then goes through with the plain query, so accept() takes either type
        // there.
        cases.push_back({"TLS type, no SSL in the name: plain", p, {"10.1.1.1 7574 plain Name"}, kTLS});
        cases.push_back({"TLS type seen by the plain finder", p, {"10.1.1.1 7574 plain Name"}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        p.record("h.local.", 28, Packet::aaaa("fd00::5"));
        cases.push_back({"A and AAAA", p, {"10.1.1.1 7575 plain Name"}});
        cases.push_back({"A and AAAA, IPv6 preferred", p, {"fd00::5 7575 plain Name"}, kPlain, true});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        // A link-local address is usable only together with its interface. Without an interface
        // name the IPv4 address wins in spite of the preference; with "orv0" the host becomes
        // "fe80::5%orv0".
        p.record("h.local.", 28, Packet::aaaa("fe80::5"));
        cases.push_back({"link-local AAAA, IPv6 preferred", p, {"10.1.1.1 7575 plain Name"}, kPlain, true});
        cases.push_back({"link-local AAAA with its interface", p, {"fe80::5%orv0 7575 plain Name"}, kPlain, true,
                         "orv0"});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "");
        p.record("h.local.", 28, Packet::aaaa("fe80::5"));
        // The global address stands between two link-local ones, so neither taking the first nor
        // taking the last record would pass.
        p.record("h.local.", 28, Packet::aaaa("fd00::7"));
        p.record("h.local.", 28, Packet::aaaa("fe80::6"));
        cases.push_back({"only IPv6, a global one first", p, {"fd00::7 7575 plain Name"}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "");
        p.record("h.local.", 28, Packet::aaaa("fe80::5"));
        cases.push_back({"only a link-local address, no interface", p, {}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "");
        p.record("h.local.", 1, {10, 1, 1, 1, 9});
        cases.push_back({"an A record of 5 bytes is no address", p, {}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", std::string(200, 'n'), 7575, "h.local.", "10.1.1.1");
        // The display name is cut to 36 characters.
        cases.push_back({"TXT string of 200 bytes", p, {"10.1.1.1 7575 plain " + std::string(36, 'n')}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "First", 7575, "h.local.", "10.1.1.1");
        p.record("Hub._orvusb._tcp.local.", 16, Packet::txt("Second"));
        p.record("Hub._orvusb._tcp.local.", 16, Packet::txt(""));
        // The later text replaces "First", but the empty record that follows does not erase
        // "Second".
        cases.push_back({"two TXT records and an empty one", p, {"10.1.1.1 7575 plain Second"}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        // An SRV record holds priority, weight and port in two bytes each, then the target. Five
        // bytes end in the middle of the port, and the earlier 7575 must not survive it.
        p.record("Hub._orvusb._tcp.local.", 33, {0, 0, 0, 0, 0x1d});
        cases.push_back({"a short SRV resets the port", p, {}});
        // The case above holds its own copy of the packet, so this record belongs to the next case
        // alone.
        p.record("Hub._orvusb._tcp.local.", 33, Packet::srv(7600, "h.local."));
        cases.push_back({"a later SRV sets it again", p, {"10.1.1.1 7600 plain Name"}});
    }
    {
        // A minimal responder that names its records loosely.
        Packet p;
        // With a single instance in the datagram, its port, text and address are taken from
        // records of any owner name. The test with several instances shows that names decide
        // there.
        p.record(kPlain, 12, Packet::nameData("Hub._orvusb._tcp.local."));
        p.record("whatever.", 33, Packet::srv(7575, "nothing."));
        p.record("else.", 16, Packet::txt("Loose"));
        p.record("h.local.", 1, Packet::a("10.1.1.2"));
        cases.push_back({"one instance, records not tied by name", p, {"10.1.1.2 7575 plain Loose"}});
    }
    {
        Packet p;
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        // A record that claims more data than the datagram holds.
        p.name("h.local.").u16(1).u16(1).u32(120).u16(400).raw({1, 2, 3});
        // The last record was written field by field, so the header's answer count is set by hand:
        // four records from service() and the cut one.
        p.counts(0, 5);
        cases.push_back({"truncated record after a complete answer", p, {"10.1.1.1 7575 plain Name"}});
    }
    {
        Packet p;
        p.record(kPlain, 12, Packet::nameData("Hub._orvusb._tcp.local."));
        p.record("Hub._orvusb._tcp.local.", 33, Packet::srv(7575, "h.local."));
        // The time to live and the data length are missing. Since this would have been the address
        // record, the instance is left without a host.
        p.name("h.local.").u16(1).u16(1);  // fixed part cut short
        p.counts(0, 3);
        cases.push_back({"record cut in its fixed part, before the address", p, {}});
    }
    {
        Packet p;
        // 0xC0 0x0C points at offset 12, its own place. As the end of the question cannot be
        // found, the complete answers behind it are out of reach.
        p.u8(0xC0).u8(0x0C).u16(12).u16(1);  // a question whose name points at itself
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        p.counts(1, 4);
        cases.push_back({"unreadable question name", p, {}});
    }
    {
        Packet p;
        p.question(kPlain);
        p.service(kPlain, "Hub._orvusb._tcp.local.", "Name", 7575, "h.local.", "10.1.1.1");
        p.counts(1, 4);
        cases.push_back({"a question before the answers", p, {"10.1.1.1 7575 plain Name"}});
    }
    {
        Packet p;
        p.record(kPlain, 12, {0xC0, 0x02});  // PTR target: the header's zero flags, an empty name
        // Neither target makes an instance, so the SRV and address records below, which a lone
        // instance would pick up whatever their names, have nothing to attach to.
        p.record(kPlain, 12, {0xC0, 0xF0});  // PTR target: a pointer forward
        p.record("x.", 33, Packet::srv(7575, "h.local."));
        p.record("h.local.", 1, Packet::a("10.1.1.1"));
        cases.push_back({"PTR targets that are empty or do not read", p, {}});
    }
    {
        // The PTR record holds two bytes of its target; the rest of the name
        // lies after the last record, where the datagram's reader must not go.
        Packet p;
        p.record("Hub._orvusb._tcp.local.", 33, Packet::srv(7575, "h.local."));
        p.record("h.local.", 1, Packet::a("10.1.1.1"));
        // The data length of 2 covers the label length 3 and the 'H'. Reading on would give
        // "Hub._orvusb._tcp.local.", just the name that the SRV record above belongs to.
        p.name(kPlain).u16(12).u16(1).u32(120).u16(2).u8(3).u8('H').raw({'u', 'b'}).name("_orvusb._tcp.local.");
        p.counts(0, 3);
        cases.push_back({"PTR target running past its record", p, {}});
    }
    {
        // Two instances; the second one's SRV target runs past its record
        // into bytes that would name a host with an address.
        Packet p;
        p.service(kPlain, "A._orvusb._tcp.local.", "First", 7001, "a.local.", "10.1.1.1");
        p.record(kPlain, 12, Packet::nameData("B._orvusb._tcp.local."));
        p.record("B._orvusb._tcp.local.", 16, Packet::txt("Second"));
        p.record("box2.local.", 1, Packet::a("10.1.1.2"));
        p.name("B._orvusb._tcp.local.").u16(33).u16(1).u32(120).u16(8).raw({0, 0, 0, 0, 0x1b, 0x5a, 4, 'b'});
        p.raw({'o', 'x', '2'}).name("local.");
        p.counts(0, 8);
        cases.push_back({"SRV target running past its record", p, {"10.1.1.1 7001 plain First"}});
    }
    {
        // Huge counts with nothing behind them.
        Packet p;
        // The counts come from the network and may promise far more than there is, so the parser
        // has to stop at the end of the bytes and not rely on them.
        p.counts(0, 0xFFFF, 0xFFFF, 0xFFFF);
        cases.push_back({"counts without records", p, {}});
    }
    for (auto& c : cases)
        EXPECT_EQ(accepted(c.packet, c.query, c.preferIPv6, c.interfaceName), c.expected) << c.what;

    // Shorter than a header: nothing, whatever the bytes.
    const uint8_t shortDatagram[11] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    // Eleven bytes are one short of the header, although the question and answer counts they
    // already contain are both 1.
    EXPECT_TRUE(mdns::parseResponse(shortDatagram, sizeof shortDatagram).empty());
}

}  // namespace
