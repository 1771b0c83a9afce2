#include "CipherOrder.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace tlsciphers {
namespace {

// The suites of TLS 1.2 a client offered before (by their standard names, in
// its order of preference), so that every server that took one of them still
// finds it. The suites that need a pre-shared key are left out, as they were
// never offered without one; OpenSSL has no Camellia-GCM and no static ECDH
// suites, so those cannot be offered.
const char* const kTls12Suites[] = {
    "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_AES_256_CCM", "TLS_DHE_RSA_WITH_AES_256_CCM", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
    "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA",
    "TLS_ECDHE_ECDSA_WITH_AES_256_CCM_8", "TLS_DHE_RSA_WITH_AES_256_CCM_8",
    "TLS_ECDHE_ECDSA_WITH_CAMELLIA_256_CBC_SHA384", "TLS_ECDHE_RSA_WITH_CAMELLIA_256_CBC_SHA384",
    "TLS_DHE_RSA_WITH_CAMELLIA_256_CBC_SHA256", "TLS_DHE_RSA_WITH_CAMELLIA_256_CBC_SHA",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CCM", "TLS_DHE_RSA_WITH_AES_128_CCM",
    "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
    "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
    "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8",
    "TLS_DHE_RSA_WITH_AES_128_CCM_8", "TLS_ECDHE_ECDSA_WITH_CAMELLIA_128_CBC_SHA256",
    "TLS_ECDHE_RSA_WITH_CAMELLIA_128_CBC_SHA256", "TLS_DHE_RSA_WITH_CAMELLIA_128_CBC_SHA256",
    "TLS_DHE_RSA_WITH_CAMELLIA_128_CBC_SHA", "TLS_RSA_WITH_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_CCM",
    "TLS_RSA_WITH_AES_256_CBC_SHA256", "TLS_RSA_WITH_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_256_CCM_8",
    "TLS_RSA_WITH_CAMELLIA_256_CBC_SHA256", "TLS_RSA_WITH_CAMELLIA_256_CBC_SHA", "TLS_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_RSA_WITH_AES_128_CCM", "TLS_RSA_WITH_AES_128_CBC_SHA256", "TLS_RSA_WITH_AES_128_CBC_SHA",
    "TLS_RSA_WITH_AES_128_CCM_8", "TLS_RSA_WITH_CAMELLIA_128_CBC_SHA256", "TLS_RSA_WITH_CAMELLIA_128_CBC_SHA",
};

// The library's capability bits that its AES-GCM runs on.
constexpr uint64_t kX86Fxsr = uint64_t{1} << 24;       // EDX 24: the XMM state the AES code needs
constexpr uint64_t kX86Pclmul = uint64_t{1} << 33;     // ECX 1
constexpr uint64_t kX86Aes = uint64_t{1} << 57;        // ECX 25
constexpr uint64_t kX86Xop = uint64_t{1} << 43;        // where the library keeps AMD's XOP
constexpr uint64_t kX86Avx = uint64_t{1} << 60;        // ECX 28
constexpr uint64_t kArmAes = uint64_t{1} << 2;
constexpr uint64_t kArmPmull = uint64_t{1} << 5;

// A number as the library reads its settings: hexadecimal after "0x",
// octal after a leading "0", decimal otherwise, up to the first character
// that is not a digit of that base.
uint64_t settingNumber(const char* text) {
    unsigned base = 10;
    if (*text == '0') {
        base = 8;
        ++text;
        if (*text == 'x' || *text == 'X') {
            base = 16;
            ++text;
        }
    }
    uint64_t value = 0;
    for (;; ++text) {
        const int c = std::tolower(static_cast<unsigned char>(*text));
        const unsigned digit = std::isdigit(c) ? unsigned(c - '0') : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10) : 99;
        if (digit >= base) break;
        value = value * base + digit;
    }
    return value;
}

// The first capability word as the library leaves it after its setting: a
// value replaces what the processor reports, "~value" clears those bits (and
// clearing the XMM state clears every feature that needs it), and a setting
// that begins with ":" changes only the second word.
uint64_t x86Word(uint64_t reported, const char* setting) {
    if (!setting) return reported;
    if (setting[0] == ':') return reported;
    if (setting[0] != '~') return settingNumber(setting);
    const uint64_t mask = settingNumber(setting + 1);
    uint64_t word = reported & ~mask;
    if (mask & kX86Fxsr) word &= ~(kX86Pclmul | kX86Xop | kX86Aes | kX86Avx);
    return word;
}

}  // namespace

bool aesGcmFirst(const Processor& processor) {
    switch (processor.arch) {
    case Processor::Arch::X86: {
        const uint64_t word = x86Word(processor.features, processor.setting);
        return (word & kX86Aes) && (word & kX86Pclmul);
    }
    case Processor::Arch::Arm64: {
        // The library takes its setting as the whole word.
        const uint64_t word = processor.setting ? settingNumber(processor.setting) : processor.features;
        return (word & kArmAes) && (word & kArmPmull);
    }
    case Processor::Arch::Other: break;
    }
    return false;
}

Processor thisProcessor() {
    Processor p;
#if defined(__x86_64__) || defined(__i386__)
    p.arch = Processor::Arch::X86;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) p.features = uint64_t{edx} | uint64_t{ecx} << 32;
    p.setting = std::getenv("OPENSSL_ia32cap");
#elif defined(__aarch64__)
    p.arch = Processor::Arch::Arm64;
    const unsigned long hwcap = getauxval(AT_HWCAP);
    p.features = ((hwcap & HWCAP_AES) ? kArmAes : 0) | ((hwcap & HWCAP_PMULL) ? kArmPmull : 0);
    p.setting = std::getenv("OPENSSL_armcap");
#endif
    return p;
}

Offer offerFor(bool aesFirst) {
    Offer o;
    // OpenSSL's names of the standard ones.
    std::map<std::string, std::string> names;
    if (SSL_CTX* all = SSL_CTX_new(TLS_client_method())) {
        if (SSL_CTX_set_cipher_list(all, "ALL:@SECLEVEL=0")) {
            STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(all);
            for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
                const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
                if (const char* standard = SSL_CIPHER_standard_name(c)) names[standard] = SSL_CIPHER_get_name(c);
            }
        }
        SSL_CTX_free(all);
    }
    std::vector<std::string> suites(std::begin(kTls12Suites), std::end(kTls12Suites));
    const char* family = aesFirst ? "_GCM_" : "CHACHA20_POLY1305";
    std::stable_partition(suites.begin(), suites.end(),
                          [family](const std::string& s) { return s.find(family) != std::string::npos; });
    for (const std::string& s : suites) {
        auto it = names.find(s);
        if (it == names.end()) continue;
        if (!o.tls12.empty()) o.tls12 += ':';
        o.tls12 += it->second;
    }
    o.tls13 = aesFirst ? "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256"
                       : "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
    return o;
}

}  // namespace tlsciphers
