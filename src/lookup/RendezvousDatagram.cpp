#include "RendezvousDatagram.h"

#include <mbedtls/blowfish.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <string>

namespace rendezvous {

void putU32(Datagram& d, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) d[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t getU32(const Datagram& d, std::size_t offset) {
    return uint32_t(d[offset]) << 24 | uint32_t(d[offset + 1]) << 16 | uint32_t(d[offset + 2]) << 8 | d[offset + 3];
}

void putU16(Datagram& d, std::size_t offset, uint16_t value) {
    d[offset] = static_cast<uint8_t>(value >> 8);
    d[offset + 1] = static_cast<uint8_t>(value);
}

uint16_t getU16(const Datagram& d, std::size_t offset) {
    return static_cast<uint16_t>(d[offset] << 8 | d[offset + 1]);
}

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

bool crypt(int mode, const Key& key, const uint8_t* in, uint8_t* out) {
    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    unsigned char iv[8];
    std::memcpy(iv, kDatagramIv.data(), sizeof iv);
    size_t offset = 0;
    bool ok = mbedtls_blowfish_setkey(&ctx, key.data(), 256) == 0 &&
              mbedtls_blowfish_crypt_cfb64(&ctx, mode, kDatagramSize, &offset, iv, in, out) == 0;
    mbedtls_blowfish_free(&ctx);
    return ok;
}

}  // namespace

bool rendezvous_encryptBlock(const Key& key, const uint8_t* in, uint8_t* out) {
    return crypt(MBEDTLS_BLOWFISH_ENCRYPT, key, in, out);
}

bool rendezvous_decryptBlock(const Key& key, const uint8_t* in, uint8_t* out) {
    return crypt(MBEDTLS_BLOWFISH_DECRYPT, key, in, out);
}

KeyAgreement::KeyAgreement() {
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&secret);
    mbedtls_ecp_point_init(&point);
}

KeyAgreement::~KeyAgreement() {
    mbedtls_ecp_group_free(&group);
    mbedtls_mpi_free(&secret);
    mbedtls_ecp_point_free(&point);
}

Result<void, std::string> KeyAgreement::generate(mbedtls_ctr_drbg_context* generator, std::mutex& generatorMutex) {
    auto fail = [](const char* format, int code) {
        char text[96];
        std::snprintf(text, sizeof text, format, code);
        return Failure(std::string(text));
    };
    int ret = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_CURVE25519);
    if (ret != 0) return fail("Error %d loading 22219 group", ret);
    {
        std::lock_guard<std::mutex> lock(generatorMutex);
        ret = mbedtls_ecdh_gen_public(&group, &secret, &point, mbedtls_ctr_drbg_random, generator);
    }
    if (ret != 0) return fail("Error %d generating public key", ret);
    ret = mbedtls_mpi_write_binary(&point.X, ownPublic.data(), ownPublic.size());
    if (ret != 0) return fail("Error %d writing public key", ret);
    return {};
}

std::optional<Key> KeyAgreement::sharedSecret(const Key& peerPublic, mbedtls_ctr_drbg_context* generator,
                                              std::mutex& generatorMutex) const {
    mbedtls_ecp_point peer;
    mbedtls_mpi shared;
    mbedtls_ecp_point_init(&peer);
    mbedtls_mpi_init(&shared);
    std::optional<Key> result;
    if (mbedtls_mpi_read_binary(&peer.X, peerPublic.data(), peerPublic.size()) == 0 &&
        mbedtls_mpi_lset(&peer.Z, 1) == 0) {
        int ret;
        {
            // The library blinds the computation with the generator.
            std::lock_guard<std::mutex> lock(generatorMutex);
            ret = mbedtls_ecdh_compute_shared(const_cast<mbedtls_ecp_group*>(&group), &shared, &peer, &secret,
                                              mbedtls_ctr_drbg_random, generator);
        }
        Key key{};
        if (ret == 0 && mbedtls_mpi_write_binary(&shared, key.data(), key.size()) == 0) result = key;
        mbedtls_platform_zeroize(key.data(), key.size());
    }
    mbedtls_ecp_point_free(&peer);
    mbedtls_mpi_free(&shared);
    return result;
}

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
