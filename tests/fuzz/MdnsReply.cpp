// The multicast DNS replies the auto-find reads. Whatever a datagram holds,
// the services it yields carry names and texts within their limits and
// addresses that read back as addresses, and the bytes after its last record
// never change what it announces (a name that runs past its record would
// read them). A query built from a name reads back as that name.
//
// Input: one byte n, then the datagram's n bytes (n = 0: the rest is the
// datagram), then the tail, bytes to put after its last record.

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MdnsMessage.h"

namespace {

const std::string kQuery = "_orvusb._tcp.local.";

std::string describe(const std::vector<mdns::FoundService>& found) {
    std::string out;
    for (const auto& s : found)
        out += "[" + fuzz::printable(s.instanceName) + " " + fuzz::printable(s.serverName) + " " +
               std::to_string(s.port) + " " + s.ipv4 + " " + s.ipv6 + "]";
    return out;
}

bool sameServices(const std::vector<mdns::FoundService>& a, const std::vector<mdns::FoundService>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].instanceName != b[i].instanceName || a[i].serverName != b[i].serverName || a[i].port != b[i].port ||
            a[i].ipv4 != b[i].ipv4 || a[i].ipv6 != b[i].ipv6 || a[i].ipv6LinkLocal != b[i].ipv6LinkLocal)
            return false;
    return true;
}

// Where the records the header counts end, or 0 when they do not all lie
// inside the first `size` bytes (the questions' and owners' names as the
// module reads them; the rest is the fixed record layout).
size_t endOfRecords(const uint8_t* data, size_t size) {
    if (size < mdns::kHeaderSize) return 0;
    auto be16 = [&](size_t at) { return static_cast<unsigned>(data[at] << 8 | data[at + 1]); };
    size_t pos = mdns::kHeaderSize;
    for (unsigned i = 0, n = be16(4); i < n; ++i) {
        size_t next = 0;
        if (!mdns::readName(data, size, pos, &next) || next + 4 > size) return 0;
        pos = next + 4;
    }
    for (unsigned i = 0, n = be16(6) + be16(8) + be16(10); i < n; ++i) {
        size_t next = 0;
        if (!mdns::readName(data, size, pos, &next) || next + 10 > size) return 0;
        pos = next + 10 + be16(next + 8);
        if (pos > size) return 0;
    }
    return pos;
}

void checkService(const mdns::FoundService& s, const std::string& all) {
    FUZZ_CHECK(!s.instanceName.empty() && s.instanceName.size() <= mdns::kMaxInstanceName, all);
    FUZZ_CHECK(s.serverName.size() <= mdns::kMaxServerName, all);
    uint8_t address[16];
    FUZZ_CHECK(s.ipv4.empty() || inet_pton(AF_INET, s.ipv4.c_str(), address) == 1, all);
    FUZZ_CHECK(s.ipv6.empty() || inet_pton(AF_INET6, s.ipv6.c_str(), address) == 1, all);
    FUZZ_CHECK(!s.ipv6LinkLocal || !s.ipv6.empty(), all);
    for (bool preferIPv6 : {false, true}) {
        const auto accepted = mdns::accept(s, kQuery, preferIPv6, "eth0");
        if (!accepted) continue;
        FUZZ_CHECK(accepted->port != 0 && !accepted->host.empty(), all);
        FUZZ_CHECK(accepted->host == s.ipv4 || accepted->host == s.ipv6 || accepted->host == s.ipv6 + "%eth0", all);
        FUZZ_CHECK(s.instanceName.size() >= kQuery.size() &&
                       s.instanceName.compare(s.instanceName.size() - kQuery.size(), kQuery.size(), kQuery) == 0,
                   all);
    }
}

// A name the query builder takes as it is: labels of name characters, 1 to
// 63 bytes each, 255 bytes on the wire at most.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t split = data[0] == 0 ? size - 1 : std::min<size_t>(data[0], size - 1);
    std::vector<uint8_t> datagram(data + 1, data + 1 + split);
    const std::vector<uint8_t> tail(data + 1 + split, data + size);

    const auto found = mdns::parseResponse(datagram.data(), datagram.size());
    const std::string all = describe(found);
    for (const auto& s : found) checkService(s, all);

    const size_t end = endOfRecords(datagram.data(), datagram.size());
    if (end != 0 && !tail.empty()) {
        // Only what lies after the last record changes.
        datagram.resize(end);
        const auto before = mdns::parseResponse(datagram.data(), datagram.size());
        datagram.insert(datagram.end(), tail.begin(), tail.end());
        const auto after = mdns::parseResponse(datagram.data(), datagram.size());
        FUZZ_CHECK(sameServices(before, after),
                   "bytes after the last record changed the reply: " + describe(before) + " became " + describe(after));
    }

    const std::string name(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 80));
    if (plainName(name)) {
        for (bool unicast : {false, true}) {
            const auto query = mdns::buildQuery(name, unicast);
            size_t next = 0;
            const auto back = mdns::readName(query.data(), query.size(), mdns::kHeaderSize, &next);
            FUZZ_CHECK(back && *back == name + ".", "query name " + name + " read back as " + (back ? *back : "nothing"));
            FUZZ_CHECK(next + 4 == query.size(), "the question does not end the query");
        }
    }
    return 0;
}
