#pragma once
// Real popup menus on the virtual display: a timer that runs a step inside a
// popup's own loop, whether a menu is on the screen, and closing a popup
// that is still open, so that a failing test cannot hang in it.

#include <dlfcn.h>

#include <wx/menu.h>
#include <wx/timer.h>

#include <functional>

namespace kvmtest {

// Runs `step` on the main loop every 20 ms (also inside a popup's own loop)
// until it returns true.
class Ticker : public wxTimer {
public:
    explicit Ticker(std::function<bool()> step) : step(std::move(step)) { Start(20); }
    void Notify() override {
        if (!done && step()) {
            done = true;
            Stop();
        }
    }
    bool done = false;

private:
    std::function<bool()> step;
};

inline bool shownOnScreen(wxMenu& menu) {
    static const auto mapped = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    return menu.m_popupShown && mapped && mapped(menu.m_menu);
}

// Closes a popup that is still open, so that a failing test cannot hang in it.
inline void popDown(wxMenu& menu) {
    static const auto popdown = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
    if (menu.m_popupShown && popdown) popdown(menu.m_menu);
}

}  // namespace kvmtest
