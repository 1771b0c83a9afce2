// The About box, opened from the root menu: its texts, the notice compiled
// into the program, the web address through the desktop, and the Statistics
// button, which opens the statistics window only once the box has closed.

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>

#include "AboutDialog.h"
#include "BusRecorder.h"
#include "DesktopServices.h"
#include "DialogFixture.h"
#include "EmbeddedFiles.h"
#include "StatisticsViewer.h"

namespace {

// Drives the About box through a real main window and checks it from inside its own modal loop.
// Each test opens the window, then passes openAbout() a body that runs while the box is up; what
// the box leaves behind, such as a posted event or an opened address, is checked after that call
// returns. The blank notice test builds its own controller instead, to choose the notice text. The
// desktop services are shared by the whole program, so a test may replace them but the fixture has
// to put them back.
class AboutTest : public DialogTest {
protected:
    void TearDown() override {
        // A replaced openInBrowser can hold a reference to a local of the test body, which is gone
        // by now, so the saved services must return before another test runs.
        desktopServices() = realDesktop;
        DialogTest::TearDown();
    }
    void configure(WindowTestApplication& app) override { app.isServiceGUI = serviceMode; }
    // The driver has to exist before the menu item is chosen, because the box is modal and the
    // body can only run inside it. The pump afterwards delivers what was posted as the box closed.
    // The result is false if the box never came up, so callers assert it; otherwise the
    // expectations in the body would be skipped unnoticed.
    bool openAbout(const std::function<void(wxDialog&)>& body) {
        display::ModalDriver driver(display::ModalDriver::named("aboutDialog"), body);
        choose("aboutMenuItem");
        testbus::pump();
        return driver.ran();
    }

    // Whether the dialog has the size it was given. After a window manager
    // has run on the display, the toolkit keeps its guess of a frame's
    // borders and title bar, and the size it reports may differ by those.
    static bool sizedAs(const wxDialog& d, const wxSize& given) {
        // With 24 pixels of slack, a height of 450 passes from 426 to 474, so the 450 and 250 high
        // forms of the box can't be confused.
        constexpr int kFrameGuess = 24;
        const wxSize size = d.GetSize();
        return std::abs(size.x - given.x) <= kFrameGuess && std::abs(size.y - given.y) <= kFrameGuess;
    }

    DesktopServices realDesktop = desktopServices();
    // Read by configure(), so a test sets it before openWindow().
    bool serviceMode = false;
};

TEST_F(AboutTest, ShowsTheClientTheMakerAndTheNotice) {
    openWindow();
    wxString opened;
    desktopServices().openInBrowser = [&](const wxString& address) {
        opened = address;
        return true;
    };
    BusRecorder recorder({EventId::ShowStatistics});
    ASSERT_TRUE(openAbout([&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "About");
        EXPECT_EQ(label(d, "applicationLabel"), "Orvane Client 6.0.2");
        EXPECT_TRUE(in<wxStaticText>(d, "applicationLabel").GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
        EXPECT_EQ(label(d, "descriptionLabel"), "Use USB devices over a network");
        EXPECT_EQ(label(d, "copyrightLabel"), wxString::FromUTF8(about::kNoticeLine));
        auto& link = in<wxHyperlinkCtrl>(d, "websiteLabel");
        EXPECT_EQ(link.GetLabel(), "https://www.orvane.example");
        EXPECT_EQ(link.GetURL(), "https://www.orvane.example");
        const wxString notice = text(d, "licenseTextBox");
        // This compares the whole text with the embedded file; the next line pins its opening
        // words, so a wrong or empty file can't pass by matching itself.
        EXPECT_EQ(notice, about::noticeText(getEmbeddedFile("license.txt")));
        EXPECT_TRUE(notice.StartsWith("Orvane Client - End-User Notice"));
        EXPECT_TRUE(shown(d, "licenseTextBox"));
        EXPECT_TRUE(shown(d, "statisticsButton"));
        EXPECT_TRUE(sizedAs(d, wxSize(450, 450))) << d.GetSize().x << "x" << d.GetSize().y;
        EXPECT_EQ(in<wxTextCtrl>(d, "licenseTextBox").GetInsertionPoint(), 0);
        std::printf("about: %s\n", display::saveScreenshot(&d, "about").c_str());
        // Following the link must not end the box. The address is compared after the box has
        // closed.
        click(link);
        EXPECT_TRUE(d.IsModal());
    }));
    EXPECT_EQ(opened, "https://www.orvane.example");
    EXPECT_EQ(recorder.count(EventId::ShowStatistics), 0) << "closed without Statistics";
}

TEST_F(AboutTest, StatisticsOpenAfterTheBoxHasClosed) {
    openWindow();
    BusRecorder recorder({EventId::ShowStatistics});
    // Starts at -1 so that a body that never reaches the count fails the later comparison with 0.
    int whileOpen = -1;
    ASSERT_TRUE(openAbout([&](wxDialog& d) {
        click(in<wxWindow>(d, "statisticsButton"));
        EXPECT_FALSE(d.IsModal()) << "the box closes first";
        // Delivers anything already queued, so a count of 0 means the event wasn't posted yet, not
        // merely that it was still waiting.
        testbus::pump();
        whileOpen = recorder.count(EventId::ShowStatistics);
    }));
    EXPECT_EQ(whileOpen, 0);
    EXPECT_EQ(recorder.count(EventId::ShowStatistics), 1);
    // And the statistics window is there.
    StatisticsViewer* statistics = nullptr;
    // The window is looked up by type among the top-level windows, and waited for.
    EXPECT_TRUE(display::yieldUntil([&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* s = dynamic_cast<StatisticsViewer*>(w); s && s->IsShown()) statistics = s;
        return statistics != nullptr;
    }));
    if (statistics) statistics->Close();
}

TEST_F(AboutTest, AServicesFrontEndHasNoStatistics) {
    serviceMode = true;
    openWindow();
    ASSERT_TRUE(openAbout([&](wxDialog& d) { EXPECT_FALSE(shown(d, "statisticsButton")); }));
}

TEST_F(AboutTest, ABlankNoticeLeavesItsBoxOut) {
    openWindow();
    for (const char* blank : {"", "  \n\n\t \n"}) {
        // Built directly, since the menu route always shows the compiled-in notice.
        AboutController controller(*gui, blank);
        ASSERT_TRUE(controller.ok());
        display::ModalDriver driver(display::ModalDriver::named("aboutDialog"), [&](wxDialog& d) {
            EXPECT_TRUE(sizedAs(d, wxSize(450, 250))) << d.GetSize().x << "x" << d.GetSize().y;
            EXPECT_FALSE(shown(d, "licenseTextBox"));
            EXPECT_TRUE(shown(d, "statisticsButton"));
            if (*blank) std::printf("about without notice: %s\n", display::saveScreenshot(&d, "about-without-notice").c_str());
        });
        controller.showModal();
        EXPECT_TRUE(driver.ran());
    }
    // Only the outer white space is trimmed: the indent before "text" stays, while the one before
    // "Notice" goes.
    EXPECT_EQ(about::noticeText("\n  Notice\n  text \n\n"), "Notice\n  text");
}

}  // namespace
