#pragma once
// Looks at the client's message box on the desktop as a user sees it: its
// frame once the window manager has framed it where it stays, the text it
// shows, how long after the ask it ran, and a screenshot; then answers it as
// its OK button does. For the window tests of the programs that show
// ClientMessageDialog (MessageBoxes.h).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "DisplayHelpers.h"
#include "MessageBoxes.h"
#include "ModalDriver.h"

namespace display {

struct ShownBox {
    wxRect frame;  // as the window manager frames it, title bar and border included
    wxString text;
    long long heldMs = 0;  // from the ask to the box's own event loop
};

// Runs `show`, which makes the client open a message box (at once, or later
// from the bus: the box is waited for), and looks at that box; `picture`
// names its screenshot. Nothing when no box opened or it was never framed.
inline std::optional<ShownBox> lookAtMessageBox(const std::function<void()>& show, const std::string& picture) {
    std::optional<ShownBox> shown;
    const auto asked = std::chrono::steady_clock::now();
    ModalDriver driver(ModalDriver::ofClass<ClientMessageDialog>(), [&](wxDialog& d) {
        auto& box = static_cast<ClientMessageDialog&>(d);
        const auto held = std::chrono::steady_clock::now() - asked;
        std::optional<wxRect> frame, before;
        yieldUntil(
            [&] {
                before = frame;
                frame = framedRect(box);
                return frame && frame == before;
            },
            kDesktopPatience);
        if (frame) {
            shown = ShownBox{*frame, box.GetMessage(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(held).count()};
            std::printf("%s: %s\n", picture.c_str(), saveScreenshot(nullptr, picture).c_str());
        }
        // The desktop's box runs its own loop, which the toolkit's EndModal
        // does not end: it is answered as its OK button does.
        static const auto respond = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        constexpr int kResponseOk = -5;
        ASSERT_NE(respond, nullptr);
        respond(box.GetHandle(), kResponseOk);
    });
    show();
    yieldUntil([&] { return driver.ran(); }, kDesktopPatience);
    EXPECT_TRUE(driver.ran()) << picture << " did not open";
    EXPECT_TRUE(shown) << picture << " was not framed";
    return shown;
}

}  // namespace display
