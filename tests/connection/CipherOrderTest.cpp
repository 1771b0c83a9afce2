// The record cipher offered first follows what the processor offers, never
// a timing: the same choice in every process of a machine, however loaded.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CipherOrder.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "SSLState.h"
#include "Settings.h"
#include "TlsPeers.h"

namespace {

using tlsciphers::Processor;

// The x86 word holds CPUID's EDX in its low half and ECX in its high half, so ECX bit 1
// (carry-less multiply) becomes bit 33 and ECX bit 25 (AES) becomes bit 57.
constexpr uint64_t kFxsr = uint64_t{1} << 24, kPclmul = uint64_t{1} << 33, kAes = uint64_t{1} << 57;
// Together these make 0x24, the value the "arm64 setting gives them" row passes as text.
constexpr uint64_t kArmAes = 1u << 2, kArmPmull = 1u << 5;

TEST(CipherOrder, AesGcmGoesFirstWhereTheLibraryRunsItOnTheProcessorsInstructions) {
    // A leading ~ clears the given bits from the processor's word, while a plain number replaces
    // the word: 0x0200000201000000 is bits 57, 33 and 24, which turns a processor without AES into
    // one with it. Text after a colon belongs to the second word and leaves these bits alone.
    struct Case {
        const char* name;
        // Holds the architecture, the capability word the processor reports, and the text of the
        // library's setting, null where none is given.
        Processor processor;
        bool aesGcmFirst;
    } cases[] = {
        {"x86 with AES and carry-less multiply", {Processor::Arch::X86, kFxsr | kAes | kPclmul, nullptr}, true},
        {"x86 without AES", {Processor::Arch::X86, kFxsr | kPclmul, nullptr}, false},
        {"x86 with AES but no carry-less multiply for GCM's hash", {Processor::Arch::X86, kFxsr | kAes, nullptr}, false},
        {"nothing reported", {Processor::Arch::X86, 0, nullptr}, false},
        // The library's setting, by its own rules.
        {"AES masked off", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~0x200000000000000"}, false},
        {"carry-less multiply masked off", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~0x200000000"}, false},
        {"the XMM state masked off takes AES with it", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~0x1000000"}, false},
        {"an unrelated bit masked off", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~0x10"}, true},
        {"a mask in decimal", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~144115188075855872"}, false},
        {"a whole word given replaces the processor's", {Processor::Arch::X86, kFxsr, "0x0200000201000000"}, true},
        {"a whole word without AES", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "0x1000000"}, false},
        {"a setting of the second word only", {Processor::Arch::X86, kFxsr | kAes | kPclmul, ":~0x20"}, true},
        {"a mask and a second word", {Processor::Arch::X86, kFxsr | kAes | kPclmul, "~0x200000000000000:0"}, false},
        {"arm64 with AES and PMULL", {Processor::Arch::Arm64, kArmAes | kArmPmull, nullptr}, true},
        {"arm64 with AES only", {Processor::Arch::Arm64, kArmAes, nullptr}, false},
        {"arm64 without either", {Processor::Arch::Arm64, 0, nullptr}, false},
        {"arm64 setting takes them away", {Processor::Arch::Arm64, kArmAes | kArmPmull, "0"}, false},
        {"arm64 setting gives them", {Processor::Arch::Arm64, 0, "0x24"}, true},
        {"another processor", {Processor::Arch::Other, ~uint64_t{0}, nullptr}, false},
    };
    // The last row sets every bit and still expects false, so an unknown architecture is decided
    // before its bits are looked at.
    for (const Case& c : cases) EXPECT_EQ(tlsciphers::aesGcmFirst(c.processor), c.aesGcmFirst) << c.name;
}

// What /proc/cpuinfo says of the first processor's AES instructions and the
// carry-less multiply GCM's hash needs; nothing where it says neither form.
std::optional<bool> cpuinfoHasAesHardware() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // rfind with position 0 matches only at the start of the line, so an x86 "vmx flags" line
        // is not taken for "flags". The first matching line decides.
        const bool x86 = line.rfind("flags", 0) == 0, arm = line.rfind("Features", 0) == 0;
        if (!x86 && !arm) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::vector<std::string> flags;
        for (std::string w; words >> w;) flags.push_back(w);
        // Whole words are compared, not substrings: "vaes" or "vpclmulqdq" must not count as "aes"
        // or "pclmulqdq".
        auto has = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
        return has("aes") && has(x86 ? "pclmulqdq" : "pmull");
    }
    // Empty is kept apart from false: the caller skips the test on it instead of expecting
    // ChaCha20 first.
    return std::nullopt;
}

// The suites a real handshake offers, as a server reads them from the
// client's hello: the first TLS 1.3 suite and the first of TLS 1.2 follow
// the processor.
TEST(CipherOrder, TheClientHelloOffersThePreferredFamilyFirst) {
    if (std::getenv("OPENSSL_ia32cap") || std::getenv("OPENSSL_armcap"))
        GTEST_SKIP() << "the library's capability setting is given: /proc/cpuinfo is not what it uses";
    const std::optional<bool> aesHardware = cpuinfoHasAesHardware();
    if (!aesHardware) GTEST_SKIP() << "/proc/cpuinfo names no processor features";

    loopback::Listener listener;
    ASSERT_TRUE(listener.ok());
    // The server side needs its own thread, because connect() below does not finish until somebody
    // answers the handshake. The listener already exists by then, so the client cannot come too
    // early.
    auto offered = std::async(std::launch::async, [&] {
        std::vector<std::string> names;
        const int fd = listener.accept();
        if (fd < 0) return names;
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        const testtls::Pki& pki = testtls::Pki::get();
        SSL_CTX_use_certificate_chain_file(context, pki.serverCert.c_str());
        SSL_CTX_use_PrivateKey_file(context, pki.serverKey.c_str(), SSL_FILETYPE_PEM);
        // The callback sees the hello before a suite is chosen, so it records the client's own
        // order and not the result of negotiation. A lambda passed as a C function pointer cannot
        // capture, hence the vector travels through the void argument.
        SSL_CTX_set_client_hello_cb(
            context,
            [](SSL* s, int*, void* arg) {
                const unsigned char* ids = nullptr;
                const size_t n = SSL_client_hello_get0_ciphers(s, &ids);
                auto* out = static_cast<std::vector<std::string>*>(arg);
                // Each suite is two bytes on the wire; i + 1 < n keeps the second byte inside the
                // list. An id the library does not know gives null and is left out.
                for (size_t i = 0; i + 1 < n; i += 2) {
                    const SSL_CIPHER* c = SSL_CIPHER_find(s, ids + i);
                    if (c) out->push_back(SSL_CIPHER_standard_name(c));
                }
                // 1 tells the library to go on with the handshake, which connect() needs to
                // succeed.
                return 1;
            },
            &names);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
        return names;
    });
    FakeApplication app;
    app.values[settings::SSLCAFile.key] = testtls::Pki::get().caFile;
    SSLState tls(&app, "127.0.0.1", listener.port());
    // Not an ASSERT: after a failed connect the test still closes the connection and collects the
    // suites, which may have been recorded already.
    EXPECT_EQ(tls.connect().error(), "");
    tls.close();
    // get() waits for the server thread to end, so the list is complete and no longer being
    // written.
    const std::vector<std::string> names = offered.get();
    ASSERT_FALSE(names.empty());
    std::string first13, first12;
    for (const std::string& n : names) {
        // Standard names of TLS 1.2 suites contain "_WITH_", as in
        // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256; those of TLS 1.3, such as TLS_AES_256_GCM_SHA384,
        // do not.
        const bool tls13 = n.find("_WITH_") == std::string::npos;
        std::string& first = tls13 ? first13 : first12;
        if (first.empty()) first = n;
    }
    const char* family = *aesHardware ? "_GCM_" : "CHACHA20_POLY1305";
    EXPECT_NE(first13.find(family), std::string::npos) << first13 << " (AES hardware: " << *aesHardware << ")";
    // If no suite of one version was offered, its string stays empty and the search fails, so a
    // missing version is reported too.
    EXPECT_NE(first12.find(family), std::string::npos) << first12 << " (AES hardware: " << *aesHardware << ")";
}

}  // namespace
