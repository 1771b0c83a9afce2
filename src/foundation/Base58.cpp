/*
 * Converts between Base58 text and big-endian byte strings by long multiplication and division in
 * place, so numbers of any length work without a big-integer type. Both directions share one
 * alphabet, in which a character's index is its digit value.
 */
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
        // Carries run from the last byte to the first. With width 1, "5Q" gives 4 * 58 + 23 = 255
        // and fits.
        for (std::size_t i = width; i-- > 0;) {
            carry += value[i] * 58u;
            value[i] = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        // A carry left past the first byte means overflow: "5R" is 256, one too many for width 1.
        if (carry != 0) return std::nullopt;
    }
    return value;
}

wxString base58Encode(const uint8_t* data, std::size_t size) {
    std::size_t zeros = 0;
    while (zeros < size && data[zeros] == 0) ++zeros;
    // Digits of the value, least significant first.
    std::vector<uint8_t> digits;
    for (std::size_t i = zeros; i < size; ++i) {
        unsigned carry = data[i];
        // Multiplies the digits so far by 256 and adds the new byte. Bytes 0, 1, 0 give one zero,
        // then digits 24 and 4, so the text is "15R".
        for (uint8_t& digit : digits) {
            carry += static_cast<unsigned>(digit) << 8;
            digit = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    wxString text(kAlphabet[0], zeros);
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += kAlphabet[*it];
    return text;
}
