#pragma once
// Which record cipher a TLS client offers first. Bulk data spends most of its
// TLS time in the record cipher, and which AEAD runs faster depends on the
// processor: AES-GCM on AES instructions with a carry-less multiply for its
// hash is several times faster than ChaCha20-Poly1305, and in software it is
// several times slower. The choice is made from what the processor offers, as
// the library will use it, so every process on one machine makes the same
// one whatever the load at its start.

#include <cstdint>
#include <string>

namespace tlsciphers {

// What the library's record ciphers run on.
struct Processor {
    enum class Arch { X86, Arm64, Other };
    Arch arch = Arch::Other;
    // The processor's features in the library's own form: on x86 its first
    // capability word (CPUID leaf 1, EDX in the low half and ECX in the high
    // half); on arm64 its capability word (bit 2 AES, bit 5 PMULL).
    uint64_t features = 0;
    // The library's setting that overrides them, when given: the value of
    // OPENSSL_ia32cap on x86, of OPENSSL_armcap on arm64.
    const char* setting = nullptr;
};

// Whether AES-GCM goes before ChaCha20-Poly1305: where the library runs AES
// and GCM's hash on the processor's instructions, after its setting has
// changed what the processor reports. Pure.
bool aesGcmFirst(const Processor& processor);

// This process's processor and the library's setting from the environment.
Processor thisProcessor();

// The suites a client offers, in order: the TLS 1.2 suites (a fixed list by
// their standard names, in OpenSSL's names, those this build of the library
// knows) and the TLS 1.3 suites, with the preferred family first in each.
struct Offer {
    std::string tls12;
    std::string tls13;
};
Offer offerFor(bool aesGcmFirst);

}  // namespace tlsciphers
