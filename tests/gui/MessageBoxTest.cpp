// The client's message boxes on a desktop (a window manager on the virtual
// display of 1920 x 1080): a server's message of one long word, of an
// address wider than the screen, of more words or lines than the screen has
// room for, and a page's question of one long word open a box within the
// screen's work area, no wider than a box of ordinary words, its text
// wrapped inside the word and cut where the screen ends. (A word of 1,000
// letters opened a box 8,000 pixels wide, its OK button off the screen; one
// of 4,096 letters a window wider than the display server makes.)

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <optional>
#include <string>

#include "MessageBoxLook.h"
#include "ModalDriver.h"
#include "OrvTextEntryDialog.h"
#include "Payloads.h"
#include "WindowFixture.h"

namespace {

std::string describe(const wxRect& r) {
    return wxString::Format("%d,%d %dx%d", r.x, r.y, r.width, r.height).utf8_string();
}

using Shown = display::ShownBox;

class MessageBoxTest : public WindowTest {
protected:
    // Shows a box with `show` and looks at it once the window manager has
    // framed it where it stays; `picture` names its screenshot. The box is
    // answered OK.
    std::optional<Shown> look(const std::function<void()>& show, const std::string& picture) {
        return display::lookAtMessageBox(show, picture);
    }

    display::WindowManager wm;
};

wxString withoutBlanks(wxString text) {
    for (const char* blank : {" ", "\n"}) text.Replace(blank, "");
    return text;
}

TEST_F(MessageBoxTest, LongMessagesOpenABoxWithinTheScreen) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    openWindow();
    gui->start();
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    ASSERT_TRUE(display::yieldUntil([&] { return display::framedRect(*gui->mainFrame()).has_value(); },
                                    display::kDesktopPatience));
    const wxRect area = wxDisplay(static_cast<unsigned>(wxDisplay::GetFromWindow(gui->mainFrame()))).GetClientArea();
    const auto serverSays = [](const wxString& message) {
        return [message] {
            bus::post<EventId::DisplaySingleMessageBox>(MessageBoxEvent(message, MessageBoxEvent::kInformation));
            testbus::pump();
        };
    };

    // A box of ordinary words, wrapped by the desktop's box itself: as wide
    // as a box gets.
    wxString words;
    while (words.length() < 400) words += "The server will restart after the update. ";
    const std::optional<Shown> ordinary = look(serverSays(words), "message-box-words");
    ASSERT_TRUE(ordinary);
    EXPECT_EQ(ordinary->text, words) << "a text the box shows whole is handed to it as it is";

    // 276 characters, its address holding a key wider than the screen, with
    // no place in it where the desktop's box would break a line.
    const wxString before = "Get the update from https://firmware.example.com/get?key=";
    wxString key;
    while (before.length() + key.length() < 276) key += "MwQ8Zk3W";
    key.Truncate(276 - before.length());
    const wxString addressMessage = before + key;
    {
        wxScreenDC dc;
        dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        ASSERT_GT(dc.GetTextExtent(key).x, area.width) << "the case needs an address wider than the screen";
    }
    wxString manyWords;
    while (manyWords.length() < 4096) manyWords += "word ";
    manyWords.Truncate(4096);
    wxString manyLines;
    for (int i = 0; manyLines.length() < 4096; ++i) manyLines += wxString::Format("line %d\n", i);

    wxString scripts, marks = "a";
    while (scripts.length() < 4096) scripts += wxString("a") + wxUniChar(0x5D0);
    while (marks.length() < 4096) marks += wxUniChar(0x301);

    enum class Shows { Whole, Cut, MarksLeftOut };
    struct Case {
        const char* what;
        wxString message;
        bool question;  // a page's question, asked over no window
        Shows shows;
        const char* picture;
    } cases[] = {
        {"one word of 1,000 letters", wxString(1000, 'w'), false, Shows::Whole, "message-box-word-1000"},
        {"one word of 4,096 letters", wxString(4096, 'w'), false, Shows::Cut, "message-box-word-4096"},
        {"276 characters with a long address", addressMessage, false, Shows::Whole, "message-box-address"},
        {"4,096 characters in words", manyWords, false, Shows::Cut, "message-box-many-words"},
        {"more lines than the screen has", manyLines, false, Shows::Cut, "message-box-many-lines"},
        {"4,096 letters of two scripts in turn", scripts.Left(4096), false, Shows::Cut, "message-box-scripts"},
        {"a letter and 4,095 marks", marks, false, Shows::MarksLeftOut, "message-box-marks"},
        {"a question of one word of 2,000 letters", wxString(2000, 'q'), true, Shows::Whole, "message-box-question"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::function<void()> ask = [&] { showQuestionBox(c.message, wxYES_NO | wxICON_QUESTION); };
        const std::optional<Shown> shown = look(c.question ? ask : serverSays(c.message), c.picture);
        if (!shown) continue;
        std::printf("%s: a box of %dx%d on a work area of %dx%d, shown %lld ms after the message\n", c.what,
                    shown->frame.width, shown->frame.height, area.width, area.height, shown->heldMs);
        EXPECT_TRUE(area.Contains(shown->frame)) << describe(shown->frame) << " is not within " << describe(area);
        EXPECT_LE(shown->frame.width, ordinary->frame.width) << "wider than a box of ordinary words";
        switch (c.shows) {
            case Shows::Whole:
                EXPECT_EQ(withoutBlanks(shown->text), withoutBlanks(c.message)) << "every letter is shown";
                break;
            case Shows::Cut:
                EXPECT_TRUE(shown->text.EndsWith(wxString::FromUTF8("\n\xe2\x80\xa6"))) << shown->text.Right(40);
                EXPECT_TRUE(withoutBlanks(c.message).StartsWith(withoutBlanks(shown->text.BeforeLast('\n'))));
                break;
            case Shows::MarksLeftOut:
                EXPECT_EQ(shown->text, c.message.Left(1 + msgbox::kMostMarksInARow));
                break;
        }
    }
}

// A page's prompt (GetTextInput) shows its message in a label that does not
// wrap: a message longer than the screen is wide opened a prompt as wide as
// the screen, its words cut off at both edges. Such a message is shown in
// lines as a message box's is; one whose lines fit the screen as ever.
TEST_F(MessageBoxTest, APromptsLongMessageStaysWithinTheScreen) {
    ASSERT_TRUE(wm.running()) << "openbox could not be started (packages.txt lists it)";
    openWindow();
    gui->start();
    ASSERT_TRUE(display::waitUntilMapped(gui->mainFrame()));
    const wxRect area = wxDisplay(static_cast<unsigned>(wxDisplay::GetFromWindow(gui->mainFrame()))).GetClientArea();
    wxString words;
    while (words.length() < 1000) words += "The server will restart after the update. ";
    struct Case {
        const char* what;
        wxString message;
        bool whole;  // shown as it is
        const char* picture;
    } cases[] = {
        {"an ordinary question", "Please enter a name for this server", true, "prompt-ordinary"},
        {"a line wider than a box's, within the screen", words.Left(words.find(' ', 80)), true, "prompt-line"},
        {"one word of 1,000 letters", wxString(1000, 'w'), false, "prompt-word-1000"},
        {"1,000 characters in words", words, false, "prompt-words-1000"},
    };
    std::optional<int> ordinaryWidth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<wxRect> frame;
        wxString label;
        display::ModalDriver driver(display::ModalDriver::ofClass<OrvTextEntryDialog>(), [&](wxDialog& prompt) {
            std::optional<wxRect> before;
            display::yieldUntil(
                [&] {
                    before = frame;
                    frame = display::framedRect(prompt);
                    return frame && frame == before;
                },
                display::kDesktopPatience);
            for (wxWindow* child : prompt.GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child)) label += text->GetLabel();
            std::printf("%s: %s\n", c.picture, display::saveScreenshot(nullptr, c.picture).c_str());
        });
        OrvTextEntryDialog prompt(gui->mainFrame(), c.message, "x", OrvTextEntryDialog::kCentredStyle);
        prompt.ShowModal();
        ASSERT_TRUE(driver.ran());
        ASSERT_TRUE(frame);
        std::printf("%s: a prompt of %dx%d on a work area of %dx%d\n", c.what, frame->width, frame->height, area.width,
                    area.height);
        EXPECT_TRUE(area.Contains(*frame)) << describe(*frame) << " is not within " << describe(area);
        EXPECT_EQ(withoutBlanks(label), withoutBlanks(c.message)) << "every letter is shown";
        if (!ordinaryWidth) ordinaryWidth = frame->width;
        if (c.whole) {
            EXPECT_EQ(label, c.message);
        } else {
            EXPECT_LE(frame->width, *ordinaryWidth + area.width / 4) << "wider than its lines need";
        }
    }
}

}  // namespace
