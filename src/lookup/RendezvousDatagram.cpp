/*
 * Reads and writes the fields of the 90-byte datagrams, runs their cipher, agrees keys and
 * flattens the peer record. The field helpers check no bounds, so an offset plus the field's size
 * must stay within the datagram. A KeyAgreement needs a successful generate() before publicKey()
 * and sharedSecret() are of use. Keys are reversed wherever they pass between the datagrams and
 * OpenSSL.
 */
#include "RendezvousDatagram.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Blowfish.h"

namespace rendezvous {

// The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
void putU32(Datagram& d, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) d[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t getU32(const Datagram& d, std::size_t offset) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit after a shift by 24.
    return uint32_t(d[offset]) << 24 | uint32_t(d[offset + 1]) << 16 | uint32_t(d[offset + 2]) << 8 | d[offset + 3];
}

void putU16(Datagram& d, std::size_t offset, uint16_t value) {
    d[offset] = static_cast<uint8_t>(value >> 8);
    d[offset + 1] = static_cast<uint8_t>(value);
}

// For example, the bytes 1F 90 give 0x1F90, port 8080.
uint16_t getU16(const Datagram& d, std::size_t offset) {
    return static_cast<uint16_t>(d[offset] << 8 | d[offset + 1]);
}

// Cuts the text at 36 characters and fills the rest with zeros, so a terminator is always there
// and no old bytes remain: "client" gives 6 characters and 31 zeros.
void putText(Datagram& d, std::size_t offset, const char* text) {
    std::size_t n = 0;
    while (n < kTextSize - 1 && text[n]) ++n;
    std::memcpy(&d[offset], text, n);
    std::memset(&d[offset + n], 0, kTextSize - n);
}

std::array<char, kTextSize + 1> getText(const Datagram& d, std::size_t offset) {
    // A peer may fill all 37 bytes; the extra byte keeps the copy terminated.
    std::array<char, kTextSize + 1> text{};
    for (std::size_t i = 0; i < kTextSize && d[offset + i]; ++i) text[i] = static_cast<char>(d[offset + i]);
    return text;
}

namespace {

bool crypt(bool encrypt, const Key& key, const uint8_t* in, uint8_t* out) {
    uint8_t iv[8];
    // Works on a copy of the fixed vector, so every call starts from the same state. Datagrams can
    // be lost or reordered, and each must decipher without the ones before it.
    std::copy(kDatagramIv.begin(), kDatagramIv.end(), iv);
    return blowfish::cfb64(encrypt, key.data(), key.size(), iv, in, out, kDatagramSize);
}

// The library writes Curve25519 values little-endian (RFC 7748); the
// datagrams carry them as big-endian numbers.
Key reversed(const uint8_t* bytes) {
    // Reversing is its own inverse, so this serves both directions; `bytes` must point to 32
    // bytes.
    Key out{};
    std::reverse_copy(bytes, bytes + out.size(), out.begin());
    return out;
}

int libraryCode() {
    // Takes the newest error and empties the queue, so that an old error is not reported for a
    // later failure. The mask keeps the value within int; 0 means no error was recorded.
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return -static_cast<int>(e & 0x7fffffff);
}

}  // namespace

bool rendezvous_encryptBlock(const Key& key, const uint8_t* in, uint8_t* out) { return crypt(true, key, in, out); }

bool rendezvous_decryptBlock(const Key& key, const uint8_t* in, uint8_t* out) { return crypt(false, key, in, out); }

KeyAgreement::KeyAgreement() = default;

KeyAgreement::~KeyAgreement() { EVP_PKEY_free(own); }

Result<void, std::string> KeyAgreement::generate() {
    auto fail = [](const char* format, int code) {
        char text[96];
        std::snprintf(text, sizeof text, format, code);
        return Failure(std::string(text));
    };
    // A repeated call replaces the earlier pair. If key generation fails, `own` is null and
    // sharedSecret() returns nothing.
    EVP_PKEY_free(own);
    own = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!own) return fail("Error %d generating public key", libraryCode());
    uint8_t raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(own, raw, &length) != 1 || length != sizeof raw)
        return fail("Error %d writing public key", libraryCode());
    ownPublic = reversed(raw);
    return {};
}

std::optional<Key> KeyAgreement::sharedSecret(const Key& peerPublic) const {
    if (!own) return std::nullopt;
    const Key little = reversed(peerPublic.data());
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, little.data(), little.size());
    // A peer key the library rejects leaves `ctx` null, which makes `ok` false; both free calls
    // accept null, so every path shares one clean-up.
    EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
    uint8_t secret[32];
    size_t length = sizeof secret;
    // The library refuses a peer key that gives the all-zero secret.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                    EVP_PKEY_derive(ctx, secret, &length) == 1 && length == sizeof secret;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    // Keeps a rejected peer key from showing up later as the code of some other failure.
    ERR_clear_error();
    std::optional<Key> result;
    if (ok) result = reversed(secret);
    // The secret is wiped from the stack whether or not the derivation succeeded.
    OPENSSL_cleanse(secret, sizeof secret);
    return result;
}

// Copies field by field, so no struct padding gets in: with a 128-byte sockaddr_storage that is
// 128 + 128 + 16 + 32 + 32 = 336 bytes. The addresses keep the host's memory layout.
std::array<uint8_t, PeerRecord::kSize> PeerRecord::pack() const {
    std::array<uint8_t, kSize> out{};
    uint8_t* p = out.data();
    std::memcpy(p, &peerAddress, sizeof peerAddress), p += sizeof peerAddress;
    std::memcpy(p, &localAddress, sizeof localAddress), p += sizeof localAddress;
    std::memcpy(p, peerId.data(), peerId.size()), p += peerId.size();
    std::memcpy(p, ownKey.data(), ownKey.size()), p += ownKey.size();
    std::memcpy(p, peerKey.data(), peerKey.size());
    return out;
}

// Must read the fields in exactly the order pack() writes them; there is no tag or length to
// detect a mismatch.
PeerRecord PeerRecord::unpack(const std::array<uint8_t, kSize>& bytes) {
    PeerRecord r;
    const uint8_t* p = bytes.data();
    std::memcpy(&r.peerAddress, p, sizeof r.peerAddress), p += sizeof r.peerAddress;
    std::memcpy(&r.localAddress, p, sizeof r.localAddress), p += sizeof r.localAddress;
    std::memcpy(r.peerId.data(), p, r.peerId.size()), p += r.peerId.size();
    std::memcpy(r.ownKey.data(), p, r.ownKey.size()), p += r.ownKey.size();
    std::memcpy(r.peerKey.data(), p, r.peerKey.size());
    return r;
}

}  // namespace rendezvous
