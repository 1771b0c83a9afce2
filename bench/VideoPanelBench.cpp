// The video path from capture to screen: a fake capture device serving
// 1920 x 1080 MJPEG at 60 fps, shown by the KVM video panel (OpenGL, here
// Mesa's software renderer under Xvfb), against a bare consumer of the same
// stream that only decodes, measured in the same run (before and after).
//
// Printed: frames per second shown, and the latency from a frame's arrival at
// the capture layer to its end (decoded for the bare consumer, on screen after
// the buffer swap for the panel), median and 99th percentile; the panel's
// paint cost per frame (texture upload, quad, swap); the decode cost.
// Target: every frame painted, at most one frame period (16.7 ms) added at
// the median.
//
// Usage: xvfb-run -a -s "-screen 0 1920x1080x24" bench_video_panel [seconds per block, default 5]

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "EventBus.h"
#include "FakeApplication.h"
#include "FakeCapture.h"
#include "KVMPanel.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
const char* const kDevice = "/dev/video0 Bench Capture usb-vhci_hcd.0-1";

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Figures {
    double fps = 0;
    std::vector<double> latency, work;  // milliseconds per frame
};

void print(const char* what, const Figures& f, const char* workName) {
    std::printf("%-14s %6.1f fps   latency median %6.2f ms  p99 %6.2f ms   %s median %6.2f ms  p99 %6.2f ms\n", what,
                f.fps, percentile(f.latency, 0.5), percentile(f.latency, 0.99), workName, percentile(f.work, 0.5),
                percentile(f.work, 0.99));
}

// The stream consumed as fast as it comes, decoding each frame and nothing else.
Figures bare(fakecapture::FakeCapture& fake, int seconds) {
    auto context = fake.makeContext();
    capture::OpenedStream opened = context->openStream(0, 0);
    Figures f;
    if (!opened) {
        std::fprintf(stderr, "cannot open the fake stream: %s\n", opened.error().c_str());
        return f;
    }
    std::unique_ptr<capture::Stream> stream = std::move(*opened);
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    const auto warm = clock_type::now() + std::chrono::seconds(1), end = warm + std::chrono::seconds(seconds);
    int frames = 0;
    while (clock_type::now() < end) {
        if (!stream->waitForFrame(std::chrono::milliseconds(100))) continue;
        const auto start = clock_type::now();
        if (stream->captureRGB(rgb.data(), rgb.size()) != capture::FrameStatus::Captured) continue;
        const auto done = clock_type::now();
        if (start < warm) continue;
        ++frames;
        f.latency.push_back(ms(done - stream->lastCaptured().arrived));
        f.work.push_back(ms(done - start));
    }
    f.fps = frames / double(seconds);
    return f;
}

class PanelRun : public wxTimer {
public:
    explicit PanelRun(int seconds) : seconds(seconds) {
        settings::write(&app, videoFormatKey("SRV", "CAP"), savedFormatText(formatValue(kFps, 0)));  // 60 fps, not the default 30
        viewer = new wxFrame(nullptr, wxID_ANY, "bench");
        std::vector<CaptureFormat> formats;
        OsDeviceBoundEventPayload record(1, 1, 0, 3, "CAP", kDevice, "SRV", 0, {}, 0, 0);
        panel = new KVMPanel(viewer, &app, 1, record, formats);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        viewer->SetSizer(sizer);
        panel->framePainted = [this](const capture::FrameStamp& stamp, clock_type::duration drawing) {
            const auto now = clock_type::now();
            if (now < warm) return;
            ++frames;
            figures.latency.push_back(ms(now - stamp.arrived));
            figures.work.push_back(ms(drawing));
        };
        viewer->Show();
    }

    Figures run() {
        warm = clock_type::now() + std::chrono::seconds(1);
        end = warm + std::chrono::seconds(seconds);
        Start(50);
        wxTheApp->MainLoop();
        Stop();
        figures.fps = frames / double(seconds);
        panel->closeStream();
        viewer->Destroy();
        wxTheApp->ProcessPendingEvents();
        return figures;
    }

    int panelWidth() const { return panel->GetClientSize().x; }
    int panelHeight() const { return panel->GetClientSize().y; }

private:
    void Notify() override {
        if (clock_type::now() >= end) wxTheApp->ExitMainLoop();
    }

    FakeApplication app;
    wxFrame* viewer;
    KVMPanel* panel;
    int seconds;
    clock_type::time_point warm, end;
    int frames = 0;
    Figures figures;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit did not start (run under xvfb-run)\n");
        return 1;
    }
    wxLog::SetActiveTarget(new wxLogStderr);
    bus::attach(wxTheApp);

    fakecapture::FakeCapture fake;
    fake.devices.push_back({kDevice, {{kWidth, kHeight, capture::kMJPG, kFps, 24}}});
    fake.distinctPictures = 4;
    captureContextFactory() = fake.factory();

    std::printf("fake capture %dx%d MJPEG at %d fps, %d s per block after 1 s warm-up\n", kWidth, kHeight, kFps, seconds);
    const Figures before = bare(fake, seconds);
    Figures shown;
    int w = 0, h = 0;
    {
        PanelRun panel(seconds);
        shown = panel.run();
        w = panel.panelWidth();
        h = panel.panelHeight();
    }
    const Figures after = bare(fake, seconds);
    print("bare decode", before, "decode");
    print("bare decode", after, "decode");
    char what[32];
    std::snprintf(what, sizeof what, "panel %dx%d", w, h);
    print(what, shown, "paint");
    const double added = percentile(shown.latency, 0.5) - std::max(percentile(before.latency, 0.5), percentile(after.latency, 0.5));
    std::printf("painted %.1f of %d frames per second; median latency added by showing: %.2f ms (one frame period %.1f ms)\n",
                shown.fps, kFps, added, 1000.0 / kFps);
    bus::detach();
    wxEntryCleanup();
    return 0;
}
