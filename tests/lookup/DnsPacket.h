/*
 * Appends to one growing byte vector that starts with a zeroed header; the appending calls return
 * the packet, so a datagram is written as a chain in wire order. Larger pieces are built from the
 * small ones: a service is a run of records, and a record is a name, fixed fields and data from
 * the static helpers. Header counts are not derived from the content, except that each record adds
 * one answer, so counts() belongs before the records it should not overwrite.
 */
#pragma once
// Builds DNS datagrams byte by byte for the multicast DNS tests, well formed
// or not.

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

// The service types the client asks for, plain and TLS.
inline const std::string kPlain = "_orvusb._tcp.local.";
inline const std::string kTLS = "_ssl_orvusb._tcp.local.";

class Packet {
public:
    Packet() : bytes(12, 0) {}

    // Taken before a name is written, this is the offset that pointer() can later refer to.
    size_t here() const { return bytes.size(); }
    Packet& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // Network byte order, high byte first: 0x1234 is appended as 12 34.
    Packet& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Packet& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Packet& raw(const std::vector<uint8_t>& v) {
        bytes.insert(bytes.end(), v.begin(), v.end());
        return *this;
    }
    // Labels of a dotted name without the closing zero byte.
    Packet& labels(const std::string& dotted) {
        for (const std::string& label : split(dotted)) {
            // The length is cut to one byte and not checked against the 63 DNS allows, so
            // malformed labels can be written too.
            u8(uint8_t(label.size()));
            bytes.insert(bytes.end(), label.begin(), label.end());
        }
        return *this;
    }
    Packet& name(const std::string& dotted) { return labels(dotted).u8(0); }
    // The two top bits mark a compression pointer and leave 14 for the offset, which must stay
    // below 0x4000: 0x123 becomes C1 23.
    Packet& pointer(size_t offset) { return u8(uint8_t(0xC0 | offset >> 8)).u8(uint8_t(offset)); }
    // Header counts (the id and flags stay 0).
    Packet& counts(uint16_t questions, uint16_t answers, uint16_t authority = 0, uint16_t additional = 0) {
        set16(4, questions);
        set16(6, answers);
        set16(8, authority);
        set16(10, additional);
        return *this;
    }
    // Asks for PTR records (type 12) of the Internet class; the question count is left to
    // counts().
    Packet& question(const std::string& dotted) { return name(dotted).u16(12).u16(1); }
    // One resource record with an uncompressed owner name; counts it as an answer.
    Packet& record(const std::string& owner, uint16_t type, const std::vector<uint8_t>& data) {
        name(owner).u16(type).u16(1).u32(120).u16(uint16_t(data.size())).raw(data);
        set16(6, uint16_t(get16(6) + 1));
        return *this;
    }

    // The records of one service instance as a responder sends them.
    Packet& service(const std::string& type, const std::string& instance, const std::string& serverName,
                    uint16_t port, const std::string& host, const std::string& ipv4) {
        record(type, 12, nameData(instance));
        record(instance, 16, txt(serverName));
        record(instance, 33, srv(port, host));
        if (!ipv4.empty()) record(host, 1, a(ipv4));
        return *this;
    }

    static std::vector<uint8_t> nameData(const std::string& dotted) {
        Packet p;
        // Record data has no header, so the twelve bytes from the constructor are dropped first.
        p.bytes.clear();
        p.name(dotted);
        return p.bytes;
    }
    static std::vector<uint8_t> srv(uint16_t port, const std::string& target) {
        // Priority and weight are zero, then come the port and the uncompressed target.
        std::vector<uint8_t> d = {0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port)};
        auto n = nameData(target);
        d.insert(d.end(), n.begin(), n.end());
        return d;
    }
    static std::vector<uint8_t> txt(const std::string& first) {
        std::vector<uint8_t> d(1 + first.size());
        d[0] = uint8_t(first.size());
        std::copy(first.begin(), first.end(), d.begin() + 1);
        return d;
    }
    static std::vector<uint8_t> a(const std::string& text) {
        std::vector<uint8_t> d(4);
        inet_pton(AF_INET, text.c_str(), d.data());
        return d;
    }
    static std::vector<uint8_t> aaaa(const std::string& text) {
        std::vector<uint8_t> d(16);
        inet_pton(AF_INET6, text.c_str(), d.data());
        return d;
    }

    std::vector<uint8_t> bytes;

private:
    static std::vector<std::string> split(const std::string& dotted) {
        std::vector<std::string> out;
        std::string label;
        for (char c : dotted) {
            if (c == '.') {
                out.push_back(label);
                label.clear();
            } else {
                label += c;
            }
        }
        // A closing dot leaves nothing here, so "a.b." and "a.b" give the same two labels.
        if (!label.empty()) out.push_back(label);
        return out;
    }
    void set16(size_t at, uint16_t v) {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    }
    uint16_t get16(size_t at) const { return uint16_t(bytes[at] << 8 | bytes[at + 1]); }
};

}  // namespace dnstest
