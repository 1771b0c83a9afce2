// The administration cipher against an oracle written apart from it (Python's
// cryptography, run at build time), and the request block an answer must
// fill before any script sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdminCipher.h"
#include "AdminCryptoBlock.h"

namespace {

// A lone "-" stands for no bytes, because an empty field would vanish when the line is split at
// blanks. "0aff" gives 10 and 255; an odd last digit is dropped.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

wxString passwordOf(const std::vector<uint8_t>& utf8) {
    return wxString::FromUTF8(reinterpret_cast<const char*>(utf8.data()), utf8.size());
}

// One line of the vector file, with its four hex fields decoded.
struct Vector {
    std::vector<uint8_t> password, key, plaintext, ciphertext;
};

// A line with a password but no key goes to unusable, the rest to the result. A file that cannot
// be opened gives two empty lists, which the callers' count checks must catch.
std::vector<Vector> readVectors(std::vector<std::vector<uint8_t>>& unusable) {
    std::ifstream in(ORV_ADMIN_CIPHER_VECTORS);
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string p, k, t, c;
        fields >> p >> k >> t >> c;
        if (k.empty())
            unusable.push_back(fromHex(p));
        else
            out.push_back({fromHex(p), fromHex(k), fromHex(t), fromHex(c)});
    }
    return out;
}

TEST(AdminCipher, AgreesWithTheIndependentOracle) {
    std::vector<std::vector<uint8_t>> unusable;
    const std::vector<Vector> vectors = readVectors(unusable);
    // Stops here if the file is absent or cut short; the loop below would otherwise pass without
    // testing anything.
    ASSERT_EQ(vectors.size(), 30u) << ORV_ADMIN_CIPHER_VECTORS;
    std::vector<size_t> keySizes;
    for (const Vector& v : vectors) {
        const wxString password = passwordOf(v.password);
        const std::vector<uint8_t> key = admin::adminKeyFromPassword(password);
        EXPECT_EQ(key, v.key) << password;
        keySizes.push_back(key.size());
        EXPECT_EQ(admin::encryptWithPassword(password, v.plaintext), v.ciphertext) << password;
        EXPECT_EQ(admin::decryptWithPassword(password, v.ciphertext), v.plaintext) << password;
        // In place, through the raw form.
        std::vector<uint8_t> buffer = v.plaintext;
        // Input and output are the same buffer. Since its size does not change, the comparison
        // also shows that the ciphertext is as long as the plaintext.
        ASSERT_TRUE(admin::encryptAdminPayload(key.data(), key.size(), buffer.data(), buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, v.ciphertext);
    }
    // Keys of 8 (from 3 and 0 bytes and from four two-byte characters), 16 and 56 bytes.
    for (size_t size : {8u, 16u, 56u})
        EXPECT_NE(std::find(keySizes.begin(), keySizes.end(), size), keySizes.end()) << size;

    // A stray blank line in the file would land in this list as well and break the count.
    ASSERT_EQ(unusable.size(), 1u);
    const wxString tooLong = passwordOf(unusable[0]);
    // Confirms that the vector sits just past the limit, one byte above the 56-byte key accepted
    // above.
    ASSERT_EQ(tooLong.utf8_str().length(), 57u);
    EXPECT_FALSE(admin::encryptWithPassword(tooLong, {1, 2, 3}).has_value()) << "a 57-byte password is no key";
    EXPECT_FALSE(admin::decryptWithPassword(tooLong, {1, 2, 3}).has_value());
    std::vector<uint8_t> untouched{1, 2, 3};
    const std::vector<uint8_t> key = admin::adminKeyFromPassword(tooLong);
    // The raw form must refuse the key made from that password too, and leave the buffer as it
    // was.
    EXPECT_FALSE(admin::decryptAdminPayload(key.data(), key.size(), untouched.data(), untouched.data(), 3));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(AdminCryptoBlock, CommandOfOneLetterIsThirteenBytes) {
    const std::vector<uint8_t> block = admin::AdminCryptoBlock{"x", "", ""}.encode();
    // Three 4-byte lengths, low byte first, come before the strings, so one letter takes 12 + 1
    // bytes.
    EXPECT_EQ(block, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}));
    const auto back = admin::AdminCryptoBlock::decode(block.data(), block.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, "x");
    EXPECT_EQ(back->second, "");
    EXPECT_EQ(back->third, "");

    // 70000 is 0x11170, more than two bytes can hold, so a length cut to 16 bits would fail the
    // round trip.
    const std::string big(70000, 'q');
    const auto round = admin::AdminCryptoBlock{"cat /var/log/messages", "gotLog", big}.encode();
    const auto decoded = admin::AdminCryptoBlock::decode(round.data(), round.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->second, "gotLog");
    EXPECT_EQ(decoded->third, big);
    // The new password is followed by one zero byte.
    EXPECT_EQ(admin::passwordChangePlaintext("new"), (std::vector<uint8_t>{'n', 'e', 'w', 0}));
}

TEST(AdminCryptoBlock, ShortAndOverrunningAnswersAreRefused) {
    const std::vector<uint8_t> good = admin::AdminCryptoBlock{"ok", "done", "!"}.encode();
    // The block is 12 + 2 + 4 + 1 = 19 bytes. Sizes 0 to 11 cut into the lengths and 12 to 18 into
    // the strings, and each must be refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(admin::AdminCryptoBlock::decode(good.data(), n)) << n << " bytes";
    EXPECT_TRUE(admin::AdminCryptoBlock::decode(good.data(), good.size()));
    // Trailing bytes beyond the three strings are tolerated.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_TRUE(admin::AdminCryptoBlock::decode(longer.data(), longer.size()));

    // Each refusal says why, as the log records it.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    };
    // All but the last hold 13 bytes, one beyond the lengths, so a single byte too many in any sum
    // is enough for refusal. The three huge lengths would wrap to 9 in 32 bits and seem to fit, so
    // the expected text demands the full 64-bit sum.
    const Case cases[] = {
        {"first length one past the end", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'},
         "its lengths 2, 0 and 0 need 14 bytes, but it holds 13"},
        {"third length one past the end", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a'},
         "its lengths 0, 0 and 2 need 14 bytes, but it holds 13"},
        // Sums that wrap in 32 bits: 0xFFFFFFFF + 2 + 12 would be 13.
        {"lengths wrapping around", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 'a'},
         "its lengths 4294967295, 2 and 0 need 4294967309 bytes, but it holds 13"},
        {"three huge lengths", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         "its lengths 4294967295, 4294967295 and 4294967295 need 12884901897 bytes, but it holds 13"},
        {"shorter than the lengths", {1, 0, 0, 0, 0}, "it is 5 bytes, too short for the three lengths of 12 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(admin::AdminCryptoBlock::decode(c.bytes.data(), c.bytes.size())) << c.what;
        // The reason is compared word for word, so a change to the message must be made here too.
        EXPECT_EQ(admin::AdminCryptoBlock::whyNotABlock(c.bytes.data(), c.bytes.size()), c.why) << c.what;
    }
    // The size alone would do for three lengths, so it is the null pointer that must cause the
    // refusal.
    EXPECT_FALSE(admin::AdminCryptoBlock::decode(nullptr, 12));
    // A valid block has no reason for refusal, which is given as empty text.
    EXPECT_EQ(admin::AdminCryptoBlock::whyNotABlock(good.data(), good.size()), "");
}

}  // namespace
