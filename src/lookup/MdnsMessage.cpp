/*
 * Encodes the discovery question, decodes answer datagrams and decides which announced services
 * can be used. parseResponse works in two passes: it first indexes the records by type, owner and
 * position, then joins the PTR, SRV, TXT and address records of each instance. This way the
 * records may come in any order. The index points into the caller's datagram, while the returned
 * services own their strings. accept then judges one service at a time.
 */
#include "MdnsMessage.h"

#include <arpa/inet.h>

#include <algorithm>

namespace mdns {

namespace {

// The high byte comes first: 0x1D 0x95 gives 7573. The caller makes sure that two bytes are there.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// DNS names compare without regard to ASCII case.
std::string folded(const std::string& name) {
    std::string s = name;
    // Only A to Z change, whatever the locale; the bytes of UTF-8 names above 0x7F pass through
    // untouched.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return s;
}

// Data is kept as a position rather than a copy, because a compressed name inside it can point
// back to other parts of the datagram.
struct Record {
    uint16_t type;
    std::string owner;  // folded
    size_t offset;      // of the data
    size_t length;
};

// The last record of `type` owned by `owner`, or, when `fallback`, the last
// record of that type at all.
const Record* lastOf(const std::vector<Record>& records, uint16_t type, const std::string& owner, bool fallback) {
    const Record* owned = nullptr;
    const Record* any = nullptr;
    for (const Record& r : records) {
        if (r.type != type) continue;
        any = &r;
        if (r.owner == owner) owned = &r;
    }
    return owned ? owned : fallback ? any : nullptr;
}

// The name `skip` bytes into a record's data. It must end inside the record:
// the bytes after it belong to the next record, whatever they look like.
// Compression pointers still reach back into the rest of the datagram.
std::optional<std::string> nameInRecord(const uint8_t* data, const Record& record, size_t skip) {
    return readName(data, record.offset + record.length, record.offset + skip);
}

std::string addressText(int family, const uint8_t* bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    // A failed conversion gives empty text, which accept treats as no address.
    return inet_ntop(family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace

std::vector<uint8_t> buildQuery(const std::string& queryName, bool unicastResponse) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    out[5] = 1;  // one question
    std::string name = queryName;
    // Without this, the closing "." would produce an empty label, and its zero byte would end the
    // name one byte too early. "_orvusb._tcp.local." is written as 7 "_orvusb", 4 "_tcp", 5
    // "local", 0.
    if (!name.empty() && name.back() == '.') name.pop_back();
    size_t start = 0;
    while (start <= name.size()) {
        // For the last label find returns npos, which min turns into the end of the name; start
        // then moves past the end and the loop stops.
        const size_t dot = std::min(name.find('.', start), name.size());
        // A length byte has six usable bits, since the top two mark a pointer, so a longer label
        // is cut to 63 bytes.
        const size_t length = std::min<size_t>(dot - start, 63);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(start + length));
        start = dot + 1;
    }
    out.push_back(0);
    putBe16(out, kPTR);
    // The unicast bit is the top bit of the class field: 0x8001 when set, 0x0001 otherwise.
    putBe16(out, unicastResponse ? (kClassIN | kUnicastResponseBit) : kClassIN);
    return out;
}

std::optional<std::string> readName(const uint8_t* data, size_t size, size_t offset, size_t* next) {
    std::string text;
    size_t pos = offset;
    // Every pointer must lead before the stretch of labels it ends, so the
    // positions visited only ever go down: no loop can form.
    size_t stretchStart = offset;
    size_t pointersInARow = 0;
    size_t labels = 0;
    size_t wireBytes = 0;
    bool jumped = false;
    for (;;) {
        if (pos >= size) return std::nullopt;
        const uint8_t length = data[pos];
        if (length == 0) {
            // Without a jump the name ends at this zero byte. After a jump, `next` was already set
            // just behind the first pointer, where the following field begins.
            if (!jumped && next) *next = pos + 1;
            return text;
        }
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= size) return std::nullopt;
            // The pointer is a 14-bit offset from the start of the datagram: 0xC0 0x0C leads to
            // 12, the first byte after the header.
            const size_t target = static_cast<size_t>(length & 0x3F) << 8 | data[pos + 1];
            // A stretch that began at 40 may jump to 12, but the one at 12 must then jump below
            // 12.
            if (target >= stretchStart || ++pointersInARow > kMaxPointerChain) return std::nullopt;
            if (!jumped && next) *next = pos + 2;
            jumped = true;
            pos = stretchStart = target;
            continue;
        }
        if (length & 0xC0) return std::nullopt;  // reserved label types
        if (pos + 1 + length > size || ++labels > kMaxLabels) return std::nullopt;
        wireBytes += 1 + length;
        if (wireBytes + 1 > kMaxNameWireBytes) return std::nullopt;  // with the closing zero byte
        // The chain limit counts pointers with no label between them, so reaching a label starts
        // the count again.
        pointersInARow = 0;
        text.append(reinterpret_cast<const char*>(data + pos + 1), length);
        text += '.';
        pos += 1 + length;
    }
}

std::vector<FoundService> parseResponse(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderSize) return {};
    const unsigned questions = be16(data + 4);
    // The answer, authority and additional sections are read as one run, so it does not matter in
    // which of them a responder puts a record. The sum is wider than 16 bits, as three full counts
    // reach 196605.
    const unsigned records = unsigned(be16(data + 6)) + be16(data + 8) + be16(data + 10);

    size_t pos = kHeaderSize;
    for (unsigned i = 0; i < questions; ++i) {
        size_t next = 0;
        // Type and class take four bytes after the name. A broken question leaves the start of the
        // records unknown, so nothing is returned.
        if (!readName(data, size, pos, &next) || next + 4 > size) return {};
        pos = next + 4;
    }

    std::vector<Record> all;
    for (unsigned i = 0; i < records; ++i) {
        size_t next = 0;
        auto owner = readName(data, size, pos, &next);
        // Ten fixed bytes follow the owner: type 2, class 2, time to live 4 and data length 2,
        // which puts the length at offset 8.
        if (!owner || next + 10 > size) break;
        const uint16_t type = be16(data + next);
        const size_t length = be16(data + next + 8);
        const size_t dataOffset = next + 10;
        if (dataOffset + length > size) break;
        all.push_back({type, folded(*owner), dataOffset, length});
        // The next record is found from the stated length, not from where a name inside the data
        // ends, so a bad name there does not upset the walk.
        pos = dataOffset + length;
    }

    std::vector<std::string> instances;
    for (const Record& r : all) {
        if (r.type != kPTR || r.length < 2) continue;
        auto target = nameInRecord(data, r, 0);
        if (!target || target->empty()) continue;
        if (target->size() > kMaxInstanceName) target->resize(kMaxInstanceName);
        // Repeated PTR records for the same target yield one instance, and the first one sets its
        // place in the result.
        if (std::find(instances.begin(), instances.end(), *target) == instances.end()) instances.push_back(*target);
    }

    // With just one instance, records under other names can be assigned to it without ambiguity;
    // with several, only matching owners count.
    const bool single = instances.size() == 1;
    std::vector<FoundService> found;
    for (const std::string& instance : instances) {
        FoundService service;
        service.instanceName = instance;
        const std::string owner = folded(instance);

        std::string host;
        if (const Record* srv = lastOf(all, kSRV, owner, single)) {
            // SRV data holds priority, weight and port at two bytes each, then the target name,
            // hence offsets 4 and 6.
            service.port = srv->length >= 8 ? be16(data + srv->offset + 4) : 0;
            if (srv->length >= 7) {
                auto target = nameInRecord(data, *srv, 6);
                if (target) host = folded(*target);
            }
        }

        for (const Record& r : all) {
            if (r.type != kTXT || r.length < 1) continue;
            // A TXT record under another name is used only for a single instance that has no TXT
            // record of its own.
            if (r.owner != owner && !(single && !lastOf(all, kTXT, owner, false))) continue;
            // The string's own length byte is not relied on: 50 in a record of 21 bytes gives 20,
            // what is left after that byte.
            const size_t length = std::min<size_t>({data[r.offset], r.length - 1, kMaxServerName});
            // An empty string is passed over, so it does not wipe a name taken from an earlier
            // record.
            if (data[r.offset] == 0) continue;
            service.serverName.assign(reinterpret_cast<const char*>(data + r.offset + 1), length);
        }

        // The host's addresses; a datagram of one instance may leave them unnamed.
        const bool anyAddressOfHost = std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return (r.type == kA || r.type == kAAAA) && !host.empty() && r.owner == host;
        });
        // Link-local addresses are held apart so that a later one cannot replace a global address;
        // they are used only if no global one turns up.
        std::string linkLocal;
        for (const Record& r : all) {
            if (r.type != kA && r.type != kAAAA) continue;
            // Once one address belongs to the SRV host, the others are ignored. If none does, a
            // single instance takes them all and several instances take none.
            if (anyAddressOfHost ? r.owner != host : !single) continue;
            if (r.type == kA && r.length == 4) {
                service.ipv4 = addressText(AF_INET, data + r.offset);
            } else if (r.type == kAAAA && r.length == 16) {
                const uint8_t* a = data + r.offset;
                // The test covers the top ten bits, fe80::/10, so second bytes from 0x80 to 0xbf
                // match.
                const bool isLinkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
                (isLinkLocal ? linkLocal : service.ipv6) = addressText(AF_INET6, a);
            }
        }
        if (service.ipv6.empty() && !linkLocal.empty()) {
            service.ipv6 = linkLocal;
            service.ipv6LinkLocal = true;
        }
        found.push_back(std::move(service));
    }
    return found;
}

std::optional<Accepted> accept(const FoundService& service, const std::string& queryName, bool preferIPv6,
                               const std::string& interfaceName) {
    std::string ipv6 = service.ipv6;
    // "fe80::1" that arrived on "eth0" becomes "fe80::1%eth0". Without an interface name it is
    // dropped, and the service then needs an IPv4 address.
    if (service.ipv6LinkLocal) ipv6 = interfaceName.empty() ? std::string() : ipv6 + "%" + interfaceName;
    if ((service.ipv4.empty() && ipv6.empty()) || service.port == 0) return std::nullopt;
    const std::string& name = service.instanceName;
    // The size is compared first, because the subtraction would wrap around for a name shorter
    // than the query.
    if (name.size() < queryName.size() || name.compare(name.size() - queryName.size(), queryName.size(), queryName) != 0)
        return std::nullopt;
    Accepted a;
    // The last choice is IPv6 even when it is not preferred, so a server with no IPv4 address is
    // still reached; the check above ensures one of the two exists.
    a.host = preferIPv6 && !ipv6.empty() ? ipv6 : !service.ipv4.empty() ? service.ipv4 : ipv6;
    a.port = service.port;
    a.secure = name.find("SSL") != std::string::npos;
    a.name = service.serverName;
    return a;
}

}  // namespace mdns
