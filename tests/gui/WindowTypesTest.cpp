/*
 * Checks that the window payload and hook types start out empty, and that event ids lead to the
 * right classes, both at compile time through PayloadOf and at run time through the eventids
 * table.
 */
#include <gtest/gtest.h>

#include "EventIds.h"
#include "WindowTypes.h"

namespace {

TEST(WindowTypesTest, DefaultsAreEmptyAndTheIdsNameTheseClasses) {
    EXPECT_EQ(DisplayNicknameChangeDialogPayload().parent, nullptr);
    EXPECT_FALSE(HubMenuHook());
    static_assert(std::is_same_v<PayloadOf<EventId::DisplayNicknameChangeDialog>::type, DisplayNicknameChangeDialogPayload>);
    static_assert(std::is_same_v<PayloadOf<EventId::RegisterDeviceMenuHook>::type, DeviceMenuHook>);
    EXPECT_EQ(eventids::find(133)->carries, EventCarries::Hook);
    EXPECT_STREQ(eventids::find(116)->payloadClass, "DisplayNicknameChangeDialogPayload");
}

}  // namespace
