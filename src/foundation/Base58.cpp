#include "Base58.h"

#include <string>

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

wxString base58Encode(const uint8_t* bytes, std::size_t size) {
    std::size_t zeros = 0;
    while (zeros < size && bytes[zeros] == 0) ++zeros;
    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    std::vector<uint8_t> digits;
    digits.reserve(size * 137 / 100 + 1);
    for (std::size_t i = zeros; i < size; ++i) {
        unsigned carry = bytes[i];
        for (uint8_t& d : digits) {
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string text(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += kAlphabet[*it];
    return wxString::FromAscii(text.c_str());
}
