#include "Base58.h"

namespace {

constexpr const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int digitOf(wxUniChar c) {
    for (int i = 0; i < 58; ++i)
        if (c == kAlphabet[i]) return i;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> base58Decode(const wxString& text, std::size_t width) {
    if (text.empty()) return std::nullopt;
    std::vector<uint8_t> value(width, 0);
    for (wxUniChar c : text) {
        const int digit = digitOf(c);
        if (digit < 0) return std::nullopt;
        // value = value * 58 + digit, most significant byte first.
        unsigned carry = static_cast<unsigned>(digit);
        for (std::size_t i = width; i-- > 0;) {
            carry += value[i] * 58u;
            value[i] = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        if (carry != 0) return std::nullopt;
    }
    return value;
}
