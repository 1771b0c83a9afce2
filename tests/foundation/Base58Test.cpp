// Base58 against the published vectors of its (Bitcoin) alphabet, and the
// fixed-width decoding that rendezvous ids (16 bytes) and PINs (4) use.

#include <gtest/gtest.h>

#include "Base58.h"

namespace {

// Checks the codec in both directions: hex text becomes bytes, the bytes are encoded, and the text
// is decoded back at a stated width. This helper reads two digits at a time, so an odd last digit
// is dropped, and a pair that starts with no hex digit makes std::stoi throw.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(Base58Test, KnownVectorsEncodeAndDecodeBack) {
    // Each pair is bytes in hex, then their text. For "2g" the digits are 1 and 39, so 1 * 58 + 39
    // = 97 = 0x61. Leading zero bytes become one "1" each.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
         "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
    };
    for (const auto& [bytesHex, text] : vectors) {
        const std::vector<uint8_t> bytes = hex(bytesHex);
        EXPECT_EQ(base58Encode(bytes.data(), bytes.size()), text) << bytesHex;
        // The width is the original byte count, so leading zeros must come back too.
        const auto decoded = base58Decode(text, bytes.size());
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

TEST(Base58Test, IdsAndPinsRoundTripAtTheirWidths) {
    const std::vector<std::vector<uint8_t>> values = {
        std::vector<uint8_t>(16, 0xff), std::vector<uint8_t>(16, 0), hex("0000000000000000000000000000002a"),
        hex("ffffffff"), hex("00000001"), hex("00002a17")};
    for (const auto& v : values) {
        const wxString text = base58Encode(v.data(), v.size());
        // 58^22 exceeds 2^128 and 58^6 exceeds 2^32, which bounds the lengths.
        EXPECT_LE(text.length(), v.size() == 16 ? 22u : 6u);
        EXPECT_EQ(base58Decode(text, v.size()), v) << text;
    }
    // A short value fills the width with leading zero bytes.
    EXPECT_EQ(base58Decode("2g", 4), hex("00000061"));
}

TEST(Base58Test, DecodingRefusesForeignCharactersAndValuesTooLarge) {
    for (const char* text : {"", "0", "O", "I", "l", "2g+", "2 g"}) EXPECT_FALSE(base58Decode(text, 16)) << text;
    EXPECT_FALSE(base58Decode("7YXq9H", 4));  // 2^32: one past the largest PIN
    // G is digit 15 and H is 16: 4294967295 = 74051160 * 58 + 15 still fits four bytes.
    EXPECT_EQ(base58Decode("7YXq9G", 4), hex("ffffffff"));
}

}  // namespace
