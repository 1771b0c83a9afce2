/*
 * Checks that an emulator request always carries exactly 20 bytes: longer input is cut, shorter
 * input is filled up with zeros, and a null pointer gives all zeros whatever length is claimed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "KVMPayloads.h"

namespace {

TEST(KVMPayloadsTest, EmulatorBodyIsAlwaysTwentyBytes) {
    std::vector<uint8_t> longBody(64);
    // Counts up from 1, so a shifted byte would show.
    std::iota(longBody.begin(), longBody.end(), static_cast<uint8_t>(1));
    const KVMIPEmulatorRequestPayload cut(1, 2, longBody.data(), longBody.size());
    EXPECT_TRUE(std::equal(cut.request.begin(), cut.request.end(), longBody.begin()));

    const uint8_t report[8] = {0, 0, 4, 0, 0, 0, 0, 0};
    const KVMIPEmulatorRequestPayload keyboard(1, 2, report, sizeof report);
    EXPECT_EQ(keyboard.request[2], 4);
    EXPECT_EQ(keyboard.request[19], 0);

    const KVMIPEmulatorRequestPayload none(1, 2, nullptr, 100);
    EXPECT_EQ(none.request, (std::array<uint8_t, 20>{}));
    EXPECT_EQ(none.connectionId, 1);
    EXPECT_EQ(none.address, 2u);
}

}  // namespace
