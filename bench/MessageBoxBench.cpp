// The client's message box showing the texts a server or a page may send at
// their longest, next to the desktop's own box handed the same text as it is
// (as the client handed it before), in alternating rounds of the same run:
// how long the window is held from the call until the box's own event loop
// runs (the toolkit measures, lays out and shows the box meanwhile), and how
// long the client's laying out of the text alone takes.
//
// Target: no text holds the window 250 ms with the client's box (an
// ordinary message a few ms; the desktop's box handed the same texts held
// it up to a second, for a letter with 4,095 marks).
//
// Needs a display:
//   xvfb-run -a build/test/bench/bench_message_box [rounds, default 5]

#include <dlfcn.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MessageBoxes.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Text {
    const char* name;
    wxString text;
};

std::vector<Text> texts() {
    wxString sentence;
    while (sentence.length() < 200) sentence += "The server will restart after the update. ";
    wxString words, lines, marks = "a", scripts;
    while (words.length() < 4096) words += "word ";
    for (int i = 0; lines.length() < 4096; ++i) lines += wxString::Format("line %d\n", i);
    while (marks.length() < 4096) marks += wxUniChar(0x301);
    while (scripts.length() < 4096) scripts += wxString("a") + wxUniChar(0x5D0);
    return {{"ordinary message (200)", sentence},
            {"one word of 4,096", wxString(4096, 'x')},
            {"4,096 in words", words.Left(4096)},
            {"4,096 in short lines", lines},
            {"a letter and 4,095 marks", marks},
            {"4,096 alternating scripts", scripts.Left(4096)}};
}

// The window held from the box's call until its own loop runs; the box is
// then answered as its OK button does.
double heldMs(wxMessageDialog& box) {
    static const auto respond = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    const Clock::time_point start = Clock::now();
    Clock::duration held{};
    wxTheApp->CallAfter([&] {
        held = Clock::now() - start;
        respond(box.GetHandle(), -5);
    });
    box.ShowModal();
    return ms(held);
}

// The client's own laying out of a text, measured as its box measures it.
double layoutMs(const wxString& text, wxWindow* parent) {
    const Clock::time_point start = Clock::now();
    boxText(text, parent);
    return ms(Clock::now() - start);
}

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        rounds = argc > 1 ? std::max(1, std::atoi(argv[1].utf8_str())) : 5;
        frame = new wxFrame(nullptr, wxID_ANY, "bench");
        frame->Show();
        CallAfter([this] { run(); });
        return true;
    }

private:
    void run() {
        std::printf("%d rounds, medians in ms\n", rounds);
        std::printf("%-28s %12s %12s %12s\n", "text", "client box", "plain box", "layout");
        double ordinary = 0, worst = 0;
        for (const Text& t : texts()) {
            std::vector<double> client, plain, layout;
            for (int round = 0; round < rounds; ++round) {
                ClientMessageDialog ours(frame, t.text, wxOK | wxICON_INFORMATION);
                client.push_back(heldMs(ours));
                wxMessageDialog theirs(frame, t.text, "plain", wxOK | wxICON_INFORMATION);
                plain.push_back(heldMs(theirs));
                layout.push_back(layoutMs(t.text, frame));
            }
            const double c = median(client);
            if (ordinary == 0) ordinary = c;
            worst = std::max(worst, c);
            std::printf("%-28s %12.1f %12.1f %12.1f\n", t.name, c, median(plain), median(layout));
        }
        std::printf("longest hold of the client's box %.1f ms, an ordinary message's %.1f ms (target: under 250 ms)\n",
                    worst, ordinary);
        frame->Destroy();
        ExitMainLoop();
    }

    int rounds = 5;
    wxFrame* frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new BenchApp; });
    return wxEntry(argc, argv);
}
