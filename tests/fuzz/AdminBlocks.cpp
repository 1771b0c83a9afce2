// The enciphered blocks of administration pages: a server's answer to a
// page's command, deciphered with the session's password and read as three
// lengths and three texts. A block that reads writes back as the bytes it
// was read from, the cipher undoes itself, and what reaches a page's script
// is strict UTF-8 and, for the callback, a plain function name.
//
// Input: one byte n, an n-byte password (UTF-8; the user types it, so other
// bytes end the input), then the block as the server sends it (enciphered).

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "AdminCipher.h"
#include "AdminCryptoBlock.h"
#include "Engine.h"
#include "FuzzSupport.h"
#include "PageText.h"

namespace {

void checkBlockBytes(const uint8_t* bytes, size_t size) {
    const auto block = admin::AdminCryptoBlock::decode(bytes, size);
    if (!block) return;
    const std::vector<uint8_t> again = block->encode();
    FUZZ_CHECK(again.size() <= size && std::memcmp(again.data(), bytes, again.size()) == 0,
               "a block does not write back as the bytes it was read from: " + fuzz::printable(bytes, size));
    // What the session hands on to the page's script.
    for (const std::string* field : {&block->first, &block->second, &block->third}) {
        const std::string kept = admin::validUtf8OrEmpty(*field);
        FUZZ_CHECK(kept == *field || kept.empty(), "a field changed on its way to the script");
        FUZZ_CHECK(kept.empty() || fuzz::wellFormedUtf8(kept), "not UTF-8 for the script: " + fuzz::printable(kept));
        if (!field->empty())
            FUZZ_CHECK(kept.empty() == !fuzz::wellFormedUtf8(*field), "strict UTF-8 refused or let through: " + fuzz::printable(*field));
    }
    const std::string callback = admin::validUtf8OrEmpty(block->second);
    if (script::Engine::isPlainName(callback)) {
        FUZZ_CHECK(!callback.empty() && !std::isdigit(static_cast<unsigned char>(callback[0])), callback);
        for (char c : callback)
            FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '_', "callback " + fuzz::printable(callback));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t passwordBytes = std::min<size_t>(data[0], size - 1);
    // The password is what the user typed: Unicode text, never bytes off the wire.
    const std::string typed(reinterpret_cast<const char*>(data + 1), passwordBytes);
    if (!fuzz::wellFormedUtf8(typed)) return 0;
    const wxString password = wxString::FromUTF8(typed.data(), typed.size());
    const std::vector<uint8_t> sent(data + 1 + passwordBytes, data + size);

    // The block read as it stands, as if it had come in clear.
    checkBlockBytes(sent.data(), sent.size());

    const std::vector<uint8_t> key = admin::adminKeyFromPassword(password);
    FUZZ_CHECK(key.size() >= admin::kMinAdminKeyBytes, "a key of " + std::to_string(key.size()) + " bytes");
    const auto plain = admin::decryptWithPassword(password, sent);
    FUZZ_CHECK(plain.has_value() == admin::isUsableAdminKey(key.size()), "the key's size decides whether it deciphers");
    if (!plain) return 0;
    FUZZ_CHECK(plain->size() == sent.size(), "the cipher changed the length");
    const auto back = admin::encryptWithPassword(password, *plain);
    FUZZ_CHECK(back && *back == sent, "enciphering the deciphered block does not give it back");
    checkBlockBytes(plain->data(), plain->size());
    return 0;
}
