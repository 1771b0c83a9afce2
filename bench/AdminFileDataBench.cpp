// A page's script reading a firmware-sized file with GetFileData, next to the
// same reading and escaping written plainly in C++, measured in the same run
// in alternating rounds; and how long the window's event loop waits meanwhile
// (the longest gap between two ticks of a 5 ms timer).
//
// Targets: the script within 3x of plain C++, every gap under 100 ms.
//
// Runs a real page session, so it needs a display:
//   xvfb-run -a build/dev/bench/bench_admin_file_data [MiB, default 32] [rounds, default 5]

#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AdminCipher.h"
#include "AdminPages.h"
#include "DesktopServices.h"
#include "Engine.h"
#include "EventPayloads.h"
#include "ServerAdminController.h"

namespace {

using Clock = std::chrono::steady_clock;

// run() encrypts the page with this and Answers types it into the prompt, so both sides have to
// use the same constant.
const char kPassword[] = "bench-password";
// The smallest page the run needs: a dialog to show and a script whose callback counts its calls
// in progress. measure() resets and reads that variable by name, so renaming it here means
// changing the evals there too.
const char kPage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n"
    "<object class=\"wxDialog\" name=\"mainDialog\"><title>bench</title></object>\n"
    "<object class=\"script\" name=\"script\"><![CDATA[\n"
    "var progress = 0\n"
    "def GetFileDataProgressCallback(percent) { ++progress }\n"
    "]]></object>\n</resource>\n";

// The value of a step the benchmark relies on; a failed one ends the run.
script::Value mustRun(script::Engine::Outcome outcome) {
    if (!outcome) {
        std::fprintf(stderr, "script failed: %s\n", outcome.error().what());
        std::exit(1);
    }
    return std::move(*outcome);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's list keeps its order. An even count gives the upper middle value:
// of four, index 2. The list must hold at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The baseline: read the whole file, then two backslashes, an x and two hex
// digits a byte.
std::string plainEscape(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    ::lseek(fd, 0, SEEK_SET);
    size_t got = 0;
    // read() may return less than asked for, so it is repeated from where it stopped. End of file
    // or an error leaves the loop, and got, not the size of the buffer, then sets the length of
    // the output.
    while (got < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    static const char hex[] = "0123456789abcdef";
    // Sized once, so the loop never grows the string. Byte i fills positions 5i to 5i+4: 0xab at i
    // = 2 takes 10 to 14, with 0xab >> 4 = 10 giving 'a' and 0xab & 15 = 11 giving 'b'.
    std::string out(got * 5, '\0');
    for (size_t i = 0; i < got; ++i) {
        out[5 * i] = '\\';
        out[5 * i + 1] = '\\';
        out[5 * i + 2] = 'x';
        out[5 * i + 3] = hex[bytes[i] >> 4];
        out[5 * i + 4] = hex[bytes[i] & 15];
    }
    return out;
}

// The password prompt gets the page's password; the page itself is shown.
class Answers : public wxModalDialogHook {
public:
    Answers() { Register(); }
    ~Answers() override { Unregister(); }

protected:
    // wxID_NONE lets a dialog open as usual; another value becomes the result of ShowModal()
    // without the dialog being shown. The prompt therefore needs its value set before wxID_OK is
    // returned.
    int Enter(wxDialog* dialog) override {
        if (auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(dialog)) {
            prompt->SetValue(kPassword);
            return wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// Ticks while the script runs; the longest wait between two ticks is how
// long the window could not answer.
class GapWatch : public wxTimer {
public:
    void Notify() override {
        const auto now = Clock::now();
        // The first tick after begin() has no predecessor and only sets the starting point.
        if (last != Clock::time_point()) worst = std::max(worst, now - last);
        last = now;
    }
    // Clears the last tick as well as the worst gap. The timer is stopped while the baseline runs,
    // and that pause would otherwise count as a gap in the next round.
    void begin() {
        last = Clock::time_point();
        worst = Clock::duration::zero();
        Start(5);
    }
    Clock::duration worst{};

private:
    Clock::time_point last{};
};

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        mib = argc > 1 ? std::strtoull(argv[1].utf8_str(), nullptr, 10) : 32;
        rounds = argc > 2 ? std::atoi(argv[2].utf8_str()) : 5;
        wxXmlResource::Get()->InitAllHandlers();
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
        frame = new wxFrame(nullptr, wxID_ANY, "bench");
        frame->Show();
        // Deferred until the main loop handles events, because run() ends with ExitMainLoop(),
        // which needs a loop that is already running.
        CallAfter([this] { run(); });
        return true;
    }

private:
    // The order matters: the file, the file picker, the prompt hook and the polling timer must all
    // be in place before the session object is built, since the measuring happens from a timer
    // tick while its page is shown.
    void run() {
        const unsigned seed = static_cast<unsigned>(std::random_device{}());
        std::printf("file of %llu MiB, %d rounds, seed %u\n", static_cast<unsigned long long>(mib), rounds, seed);
        char path[] = "/tmp/orv-bench-firmware-XXXXXX";
        // mkstemp() writes the chosen name into path itself, so path is a writable array and is
        // copied to file only afterwards.
        const int fd = ::mkstemp(path);
        {
            std::mt19937 rng(seed);
            std::vector<unsigned char> chunk(1 << 20);
            for (uint64_t m = 0; m < mib; ++m) {
                for (auto& b : chunk) b = static_cast<unsigned char>(rng());
                // Each chunk is 1 MiB, so mib writes give the exact size measure() expects. A
                // short write ends the run, as later size checks would be meaningless.
                if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
            }
            ::close(fd);
        }
        const std::string file = path;
        desktopServices().pickFile = [file](wxWindow*, const wxString&, const wxString&, const wxString&, long) {
            return wxString::FromUTF8(file);
        };

        Answers answers;
        wxTimer driver;
        driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            ServerAdminController* session = ServerAdminController::active();
            // Ticks come every 20 ms and do nothing until a session exists and its page is on
            // screen.
            if (!session || !session->page().IsShown()) return;
            // Stopped before measuring: timer events are delivered while the script runs, which
            // GapWatch depends on, so this timer could otherwise fire again and start a second
            // measure() inside the first.
            driver.Stop();
            measure(*session, file);
            // Closes the modal page, so run() can go on to remove the file and leave the main
            // loop.
            session->page().EndModal(wxID_OK);
        });
        driver.Start(20);
        const std::vector<uint8_t> page =
            *admin::encryptWithPassword(kPassword, std::vector<uint8_t>(kPage, kPage + sizeof kPage - 1));
        StartServerAdminPayload payload(page.data(), static_cast<int32_t>(page.size()), 1, "Bench Server");
        { ServerAdminController session(frame, payload, true); }
        ::unlink(path);
        frame->Destroy();
        ExitMainLoop();
    }

    void measure(ServerAdminController& session, const std::string& file) {
        script::Engine& e = *session.engine();
        // Picked once, outside the timing; path stays a script variable that every round's
        // GetFileData call uses.
        mustRun(e.eval("var path = SelectFileForOpen(\"*\")"));
        // For 32 MiB this is 33554432 bytes, so both results should be 167772160 characters long.
        const size_t expected = static_cast<size_t>(mib) << 20;
        std::vector<double> scriptMs, plainMs, gapMs;
        GapWatch gaps;
        for (int round = 0; round < rounds; ++round) {
            // Reset each round, so the count printed at the end is that of the last read, not a
            // sum over all rounds.
            mustRun(e.eval("progress = 0"));
            gaps.begin();
            auto t0 = Clock::now();
            mustRun(e.eval("var data = GetFileData(path)"));
            auto t1 = Clock::now();
            gaps.Stop();
            const size_t got = std::stoull(e.toString(mustRun(e.eval("data.size()"))));
            if (got != expected * 5) std::printf("wrong size %zu\n", got);
            // Drops the script's hold on the result, 160 MiB for a 32 MiB file, before the
            // baseline builds its own string of that size.
            mustRun(e.eval("data = \"\""));
            scriptMs.push_back(ms(t1 - t0));
            gapMs.push_back(ms(gaps.worst));

            t0 = Clock::now();
            const std::string plain = plainEscape(file);
            t1 = Clock::now();
            if (plain.size() != expected * 5) std::printf("wrong baseline size %zu\n", plain.size());
            plainMs.push_back(ms(t1 - t0));
        }
        const double s = median(scriptMs), p = median(plainMs);
        std::printf("progress callbacks per read: %s\n", e.toString(mustRun(e.eval("progress"))).c_str());
        std::printf("page script GetFileData  %9.1f ms (median of %d)\n", s, rounds);
        std::printf("plain C++ escape         %9.1f ms\n", p);
        // Script time over plain time, both medians: 300 ms against 100 ms prints 3.00, just at
        // the target.
        std::printf("ratio                    %9.2f x   (target: within 3x)\n", s / p);
        std::printf("longest event-loop gap   %9.1f ms  (target: under 100 ms; worst round %.1f ms)\n",
                    median(gapMs), *std::max_element(gapMs.begin(), gapMs.end()));
    }

    uint64_t mib = 32;
    int rounds = 5;
    wxFrame* frame = nullptr;
};

}  // namespace

// wxEntry() creates the application through this function, then calls OnInit() and runs the main
// loop.
int main(int argc, char** argv) {
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new BenchApp; });
    return wxEntry(argc, argv);
}
