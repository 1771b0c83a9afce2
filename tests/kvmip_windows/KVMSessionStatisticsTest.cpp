// The session statistics window of a KVM viewer, driven the way the viewer
// drives it (a plain frame stands in for the viewer): opened and closed by
// toggling, titled after the target and following its renames, logging to
// its own file, and gone with the viewer.

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>

#include "KVMSessionStatistics.h"
#include "LatencyGraph.h"
#include "StatisticsFixture.h"
#include "TemporaryHome.h"
#include "WindowFixture.h"
#include "WindowPlacement.h"

namespace {

using statisticstest::postLatency;
using statisticstest::tickLogToFile;

constexpr uint16_t kConnection = 4;
constexpr uint32_t kVideo = 0x00020003;

class KVMSessionStatisticsTest : public WindowTest {
protected:
    // A viewer: its frame and what it keeps of its statistics window.
    struct Viewer {
        wxWeakRef<wxFrame> frame;
        wxString nickname;
        int changes = 0;
        std::unique_ptr<KVMSessionStatistics> statistics;
    };

    void SetUp() override { openWindow(); }
    void TearDown() override {
        for (auto& v : viewers) {
            v->statistics.reset();
            if (v->frame) v->frame->Destroy();
        }
        viewers.clear();
        WindowTest::TearDown();
    }

    Viewer& openViewer(const wxString& nickname, uint32_t video = kVideo) {
        auto viewer = std::make_unique<Viewer>();
        Viewer* v = viewer.get();
        v->frame = new wxFrame(nullptr, wxID_ANY, nickname);
        v->nickname = nickname;
        v->statistics = std::make_unique<KVMSessionStatistics>(
            v->frame.get(), *application, QualifiedAddressPayload(video, kConnection), [v] { return v->nickname; },
            [v] { ++v->changes; });
        viewers.push_back(std::move(viewer));
        return *v;
    }
    // What the viewer does when it closes: its statistics window first.
    void closeViewer(Viewer& v) {
        v.statistics.reset();
        v.frame->Destroy();
        display::yield();
    }

    TempDir home{"orv-home"};
    TemporaryHome homeVariable{home.path};
    std::vector<std::unique_ptr<Viewer>> viewers;
};

TEST_F(KVMSessionStatisticsTest, ToggleOpensTheWindowUnderTheViewerAndClosesItAgain) {
    Viewer& v = openViewer("Desk PC");
    v.statistics->toggle();
    KVMSessionStatisticsViewer* window = v.statistics->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(v.changes, 1);
    EXPECT_TRUE(window->IsShown());
    EXPECT_FALSE(window->IsModal());
    EXPECT_EQ(window->GetParent(), v.frame.get());
    EXPECT_EQ(window->GetTitle(), "Desk PC KVM Session Statistics");
    EXPECT_EQ(window->GetSize(), wxSize(600, 300));
    EXPECT_EQ(window->csvPath().ToStdString(), home.file("orv_kvm_statistics.csv"));
    EXPECT_EQ(window->logToFileCheckBox()->GetLabel(), "Log to file");

    wxWeakRef<KVMSessionStatisticsViewer> gone(window);
    v.statistics->toggle();
    EXPECT_FALSE(v.statistics->isOpen());
    EXPECT_EQ(v.changes, 2);
    display::yield();
    EXPECT_FALSE(gone);

    // A new window starts empty and not logging.
    postLatency(1, 10, "Lab server");
    v.statistics->toggle();
    ASSERT_TRUE(v.statistics->isOpen());
    EXPECT_TRUE(v.statistics->window()->latencyGraph()->entries().empty());
    EXPECT_FALSE(v.statistics->window()->isLogging());
}

TEST_F(KVMSessionStatisticsTest, TitleFollowsRenamesOfItsOwnTargetOnly) {
    Viewer& v = openViewer("Desk PC");
    v.statistics->toggle();
    KVMSessionStatisticsViewer* window = v.statistics->window();
    ASSERT_NE(window, nullptr);
    v.nickname = "Rack 3";

    bus::post<EventId::ViewerStatusUpdate>(QualifiedAddressPayload(kVideo + 1, kConnection));
    bus::post<EventId::ViewerStatusUpdate>(QualifiedAddressPayload(kVideo, kConnection + 1));
    testbus::pump();
    EXPECT_EQ(window->GetTitle(), "Desk PC KVM Session Statistics");

    bus::post<EventId::ViewerStatusUpdate>(QualifiedAddressPayload(kVideo, kConnection));
    testbus::pump();
    EXPECT_EQ(window->GetTitle(), "Rack 3 KVM Session Statistics");
}

TEST_F(KVMSessionStatisticsTest, TwoViewersLoggingWriteEachSampleTwiceUntilTheyClose) {
    Viewer& first = openViewer("Desk PC");
    Viewer& second = openViewer("Rack 3", kVideo + 1);
    first.statistics->toggle();
    second.statistics->toggle();
    tickLogToFile(first.statistics->window(), true);
    tickLogToFile(second.statistics->window(), true);
    const std::string path = home.file("orv_kvm_statistics.csv");

    postLatency(1, 12.5f, "Lab, server");
    auto lines = textFileLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "\"Lab, server\",1,12.500000");
    EXPECT_EQ(lines[1], lines[0]);

    // Closed by its close box while logging: the viewer forgets it.
    first.statistics->window()->Close();
    display::yield();
    EXPECT_FALSE(first.statistics->isOpen());
    EXPECT_EQ(first.changes, 2);
    postLatency(1, 13, "Lab, server");
    EXPECT_EQ(textFileLines(path).size(), 3u);

    // The viewer closes with its window open and logging: no close event.
    closeViewer(second);
    postLatency(1, 14, "Lab, server");
    EXPECT_EQ(textFileLines(path).size(), 3u);
    // The main window's file was never touched.
    EXPECT_FALSE(wxFileName::FileExists(home.file("orv_statistics.csv")));
}

TEST_F(KVMSessionStatisticsTest, AViewerDestroyedFirstTakesItsWindowAlong) {
    Viewer& v = openViewer("Desk PC");
    v.statistics->toggle();
    tickLogToFile(v.statistics->window(), true);
    // The frame goes before the viewer's own members do.
    v.frame->Destroy();
    display::yield();
    EXPECT_FALSE(v.statistics->isOpen());
    postLatency(1, 10, "Lab server");
    EXPECT_TRUE(textFileLines(home.file("orv_kvm_statistics.csv")).empty());
    v.statistics.reset();
}

// What a user sees beside a viewer of the target "Desk PC".
TEST_F(KVMSessionStatisticsTest, Screenshot) {
    display::WindowManager manager;
    Viewer& v = openViewer("Desk PC");
    v.frame->SetSize(400, 300);
    v.frame->Show();
    ASSERT_TRUE(display::waitUntilMapped(v.frame));
    v.statistics->toggle();
    KVMSessionStatisticsViewer* window = v.statistics->window();
    ASSERT_NE(window, nullptr);
    for (int step = 0; step < 12; ++step) postLatency(1, 6.0f + static_cast<float>(step % 4), "KVM server");
    ASSERT_TRUE(display::waitUntilMapped(window));
    // Mapped by the window manager, it passes through a few pixels first.
    ASSERT_TRUE(display::yieldUntil([&] { return !isPassingSize(window->GetSize()); }));
    const std::string shot = display::saveScreenshot(window, "kvm-session-statistics");
    ASSERT_FALSE(shot.empty());
    std::printf("KVM session statistics window: %s\n", shot.c_str());
}

}  // namespace
