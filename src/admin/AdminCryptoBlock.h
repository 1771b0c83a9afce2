#pragma once
// The plaintext of a page's command and of the server's answer: three
// little-endian 32-bit lengths, then the three strings back to back. In a
// command the strings are the command, the name of the script function that
// takes the answer and an extra text; in an answer the result, that name and
// the extra text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace admin {

struct AdminCryptoBlock {
    static constexpr size_t kHeaderBytes = 12;

    std::string first;   // command, or result
    std::string second;  // callback name
    std::string third;   // extra text

    std::vector<uint8_t> encode() const;
    // Nothing when the bytes are too short for the three lengths or the
    // lengths run past their end.
    static std::optional<AdminCryptoBlock> decode(const uint8_t* data, size_t size);
    // Why decode gives nothing for these bytes ("its lengths ..."), or an
    // empty text when it gives a block.
    static std::string whyNotABlock(const uint8_t* data, size_t size);
};

// The plaintext of a password change: the new password's bytes and one zero byte.
std::vector<uint8_t> passwordChangePlaintext(const std::string& newPasswordUtf8);

}  // namespace admin
