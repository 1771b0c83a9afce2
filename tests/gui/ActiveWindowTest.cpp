/*
 * Sends window activations and raise requests over the event bus and checks that the window
 * activated last comes up, with ShowMainFrame as the fallback when none is left.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "ActiveWindow.h"
#include "BusHarness.h"
#include "BusRecorder.h"
#include "DisplayHelpers.h"

namespace {

TEST(ActiveWindowTest, RaisesTheWindowActivatedLastOrAsksForTheMainWindow) {
    ActiveWindowTracker tracker;
    BusRecorder recorder({EventId::ShowMainFrame});

    bus::post(EventId::RaiseActiveWindow);
    testbus::pump();
    EXPECT_EQ(recorder.count(EventId::ShowMainFrame), 1) << "nothing activated yet";

    // wxFrame starts hidden and the test never shows one, so IsShown() below can only come from
    // the raise.
    auto* mainWindow = new wxFrame(nullptr, wxID_ANY, "main");
    auto* viewer = new wxFrame(nullptr, wxID_ANY, "viewer");
    bus::postObject(EventId::RememberActiveWindow, mainWindow);
    bus::postObject(EventId::RememberActiveWindow, viewer);
    testbus::pump();
    EXPECT_EQ(tracker.rememberedId(), viewer->GetId());

    bus::post(EventId::RaiseActiveWindow);
    testbus::pump();
    EXPECT_TRUE(viewer->IsShown()) << "the viewer, activated last, comes up";
    EXPECT_FALSE(mainWindow->IsShown());
    // The count is cumulative: still 1 means this raise did not ask for the main window.
    EXPECT_EQ(recorder.count(EventId::ShowMainFrame), 1);

    // A notice that outlived its window is not read.
    auto* gone = new wxFrame(nullptr, wxID_ANY, "gone");
    bus::postObject(EventId::RememberActiveWindow, gone);
    // Deleted before the pump, while the notice is still queued; Destroy() would put the deletion
    // off.
    delete gone;
    testbus::pump();
    EXPECT_EQ(tracker.rememberedId(), viewer->GetId());

    viewer->Destroy();
    // Destroy() defers a frame's deletion to idle time, so it is let run before the raise.
    display::yield();
    bus::post(EventId::RaiseActiveWindow);
    testbus::pump();
    EXPECT_EQ(recorder.count(EventId::ShowMainFrame), 2) << "the remembered window has gone";
    mainWindow->Destroy();
    display::yield();
}

}  // namespace
