#pragma once
// The DNS messages of multicast DNS service discovery, as the auto-find
// finder sends and reads them: the PTR question for a service type, the name
// reader with compression, and the reading of an answer datagram into the
// service instances it announces. Pure functions on bytes; no sockets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mdns {

inline constexpr uint16_t kPort = 5353;
inline constexpr const char* kGroup = "224.0.0.251";
// The largest datagram read; longer ones are cut by the receive.
inline constexpr size_t kMaxDatagram = 8192;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxServerName = 36;
inline constexpr size_t kMaxInstanceName = 254;
// Limits of one name: wire bytes (RFC 1035), labels, and compression pointers
// followed one after another before a label is reached.
inline constexpr size_t kMaxNameWireBytes = 255;
inline constexpr size_t kMaxLabels = 64;
inline constexpr size_t kMaxPointerChain = 16;

enum RecordType : uint16_t { kA = 1, kPTR = 12, kTXT = 16, kAAAA = 28, kSRV = 33 };
inline constexpr uint16_t kClassIN = 1;
inline constexpr uint16_t kUnicastResponseBit = 0x8000;

// The query for `queryName` ("_orvusb._tcp.local."): id 0, flags 0, one PTR
// question of class IN, with the unicast-response bit when asked. The name is
// written without compression.
std::vector<uint8_t> buildQuery(const std::string& queryName, bool unicastResponse);

// Reads the name at `offset` as text with a "." after every label ("" for the
// root). Nothing when the name is broken: it runs out of the datagram, a
// label length has the reserved top bits, a compression pointer does not
// point before the stretch of labels it ends (pointers forward and loops), the
// pointers or labels exceed their limits, or the name is longer than 255 bytes.
// `next` receives the offset just after the name where it was written.
std::optional<std::string> readName(const uint8_t* data, size_t size, size_t offset, size_t* next = nullptr);

// One service instance of an answer.
struct FoundService {
    std::string instanceName;  // the PTR record's target
    std::string serverName;    // first character-string of its TXT record, at most 36 bytes
    uint16_t port = 0;         // its SRV record's port (0: none, or a short record)
    std::string ipv4;          // numeric text of its host's A record, or empty
    std::string ipv6;          // numeric text of its host's AAAA record (a global one first), or empty
    bool ipv6LinkLocal = false;
};

// Every service instance a datagram announces, one per PTR target in the
// order of the PTR records. An instance's SRV and TXT records are the ones
// owned by its name, and its addresses those owned by its SRV record's target
// host; when a datagram announces a single instance, records that name no
// instance of the datagram count for it (the last of each type wins), as
// minimal responders do not always name them consistently. A or AAAA records
// of the wrong length are ignored. Reading stops at the first record that
// runs past the datagram or whose name is broken; the records before it count.
std::vector<FoundService> parseResponse(const uint8_t* data, size_t size);

// A server the finder hands over.
struct Accepted {
    std::string host;
    uint16_t port = 0;
    bool secure = false;
    std::string name;
};

// The acceptance rule: an address and a port, an instance name ending with
// `queryName` (case-sensitive); TLS when the instance name holds "SSL". The
// host is the IPv4 text unless `preferIPv6` and an IPv6 address is usable; a
// link-local IPv6 address is usable only with a scope, which the name of the
// interface it arrived on gives (none when `interfaceName` is empty).
std::optional<Accepted> accept(const FoundService& service, const std::string& queryName, bool preferIPv6,
                               const std::string& interfaceName);

}  // namespace mdns
