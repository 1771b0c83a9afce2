#pragma once
// The main window's frame: created empty, filled by the layout loader.

#include <wx/frame.h>

class MainFrame : public wxFrame {
public:
    MainFrame() = default;
};
