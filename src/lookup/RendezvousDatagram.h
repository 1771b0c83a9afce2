#pragma once
// The 90-byte datagrams of the rendezvous service and their cipher.
//
// Types 1 and 2 travel in clear; every other type is enciphered over all 90
// bytes with Blowfish (the 32-byte key as a 256-bit key) in CFB64 mode, a
// fresh cipher state per datagram, starting at IV offset 0 with one fixed IV.
// Numbers (token, ports, IPv4 addresses) are big-endian; ids, PINs and keys
// are raw bytes. Public keys and shared secrets are the Curve25519 X
// coordinate written as a 32-byte big-endian number.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <openssl/evp.h>

#include "Result.h"

namespace rendezvous {

inline constexpr std::size_t kDatagramSize = 90;
inline constexpr std::size_t kTextSize = 37;  // a NUL-terminated text of at most 36 characters

using Datagram = std::array<uint8_t, kDatagramSize>;
using Key = std::array<uint8_t, 32>;
using Id = std::array<uint8_t, 16>;
using Pin = std::array<uint8_t, 4>;

// The datagram cipher's initial vector. The deployed rendezvous service and
// the servers use the same value; a client with another one reaches no one.
inline constexpr std::array<uint8_t, 8> kDatagramIv = {0x4f, 0x72, 0x76, 0x52, 0x64, 0x76, 0x7a, 0x31};

enum Type : uint8_t {
    Register = 1,
    RegisterReply = 2,
    Login = 3,
    LoginReply = 4,
    KeepAlive = 5,
    ConnectRequest = 6,
    PeerEndpoints = 7,
    Punch = 8,
    PunchAck = 9,
    KeepAliveAck = 10,
    PeerReady = 11,
    WrongPin = 12,
};

// Byte offsets of the fields.
namespace at {
inline constexpr std::size_t type = 0;
inline constexpr std::size_t token = 1;
inline constexpr std::size_t publicKey = 5;       // Register, RegisterReply
inline constexpr std::size_t loginId = 5;         // Login
inline constexpr std::size_t loginPin = 21;
inline constexpr std::size_t loginValue = 25;
inline constexpr std::size_t loginMode = 29;
inline constexpr std::size_t loginPort = 30;
inline constexpr std::size_t loginAddress = 32;
inline constexpr std::size_t replyValue = 5;      // LoginReply
inline constexpr std::size_t replyStatus = 9;
inline constexpr std::size_t wantedId = 5;        // ConnectRequest, WrongPin
inline constexpr std::size_t wantedPin = 21;
inline constexpr std::size_t peerKey = 5;         // PeerEndpoints
inline constexpr std::size_t endpointBPort = 37;
inline constexpr std::size_t endpointBAddress = 39;
inline constexpr std::size_t endpointAPort = 43;
inline constexpr std::size_t endpointAAddress = 45;
inline constexpr std::size_t senderId = 5;        // Punch, PunchAck
inline constexpr std::size_t punchKey = 21;
inline constexpr std::size_t punchText = 53;
inline constexpr std::size_t ackText = 21;
inline constexpr std::size_t ackKey = 58;
}  // namespace at

void putU32(Datagram& d, std::size_t offset, uint32_t value);
uint32_t getU32(const Datagram& d, std::size_t offset);
void putU16(Datagram& d, std::size_t offset, uint16_t value);
uint16_t getU16(const Datagram& d, std::size_t offset);
template <std::size_t N>
void putBytes(Datagram& d, std::size_t offset, const std::array<uint8_t, N>& bytes) {
    for (std::size_t i = 0; i < N; ++i) d[offset + i] = bytes[i];
}
template <std::size_t N>
std::array<uint8_t, N> getBytes(const Datagram& d, std::size_t offset) {
    std::array<uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = d[offset + i];
    return out;
}
// A text field: at most kTextSize characters, up to the first NUL.
void putText(Datagram& d, std::size_t offset, const char* text);
std::array<char, kTextSize + 1> getText(const Datagram& d, std::size_t offset);

// The datagram cipher; false when the library refuses the key.
bool rendezvous_encryptBlock(const Key& key, const uint8_t* in, uint8_t* out);
bool rendezvous_decryptBlock(const Key& key, const uint8_t* in, uint8_t* out);

// One side of a Curve25519 key agreement. Failures carry the library's code
// and which step failed, in the texts the log shows.
class KeyAgreement {
public:
    KeyAgreement();
    ~KeyAgreement();
    KeyAgreement(const KeyAgreement&) = delete;
    KeyAgreement& operator=(const KeyAgreement&) = delete;

    // Makes the key pair (from the library's own random generator); a
    // failure carries the log text.
    Result<void, std::string> generate();
    const Key& publicKey() const { return ownPublic; }
    // The shared secret with the peer's public key; nothing when the key
    // gives no usable secret or the library fails.
    std::optional<Key> sharedSecret(const Key& peerPublic) const;

private:
    EVP_PKEY* own = nullptr;
    Key ownPublic{};
};

// What the attempt hands over with a punched path: the 336-byte peer record
// of the connection-available event.
struct PeerRecord {
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    Id peerId{};
    Key ownKey{};
    Key peerKey{};

    static constexpr std::size_t kSize = 2 * sizeof(sockaddr_storage) + 16 + 32 + 32;
    std::array<uint8_t, kSize> pack() const;
    static PeerRecord unpack(const std::array<uint8_t, kSize>& bytes);
};

}  // namespace rendezvous
