#pragma once
// The client's questions, and the one rule that reads every answer to them:
// only a button that goes ahead takes the choice a question offers. Escape,
// the window's close box, the declining button and any result the question
// has no button for leave things as they are. (The toolkit answers Escape and
// the close box as Cancel, also on a question that shows no Cancel button: a
// caller that looked for the declining "No" went ahead on them.)
//
//   ClientMessageDialog box(frame, translate(questions::kIgnoreDevice.textKey), questions::kIgnoreDevice.style);
//   if (questions::agreed(questions::kIgnoreDevice, box.ShowModal())) ...
//
// A prompt (a text or password entry, OK and Cancel) is read by the same
// rule through kPrompt.

#include <wx/defs.h>

#include <vector>

namespace questions {

enum class Choice {
    Declined,
    // Its Yes button, or OK where it shows no Yes.
    GoAhead,
    // Its No button, on a question whose No is a second way ahead (below).
    GoAheadOtherWay,
};

struct Question {
    // The language table's key of its text; none for a prompt, whose text
    // its caller chooses.
    const char* textKey;
    // wxMessageDialog's style: its buttons, icon and default button.
    long style;
    // Its No button goes ahead too, another way ("Yes, never prompt", "Just
    // this one"); such a question declines with its Cancel button.
    bool noGoesAhead = false;
};

// What `modalResult` (what the question's ShowModal returned) chose.
// GoAheadOtherWay only from a question that also shows Cancel to decline:
// without it, No is the way to decline (and other ports answer Escape so).
Choice choiceOf(const Question& question, int modalResult);
// Whether it chose the question's first way ahead (Yes, or OK).
inline bool agreed(const Question& question, int modalResult) {
    return choiceOf(question, modalResult) == Choice::GoAhead;
}

// "Are you sure you want to quit?" with a device in use: before the client
// ends (quitting, or restarting after a settings change), which drops it.
inline constexpr Question kQuitWhileUsing{"QUIT_WHILE_USING_MSG", wxYES_NO | wxICON_WARNING | wxNO_DEFAULT};
inline constexpr Question kDebugMode{"DEBUG_MODE_QUESTION", wxYES_NO | wxICON_QUESTION};
inline constexpr Question kSaveSettingsAndRestart{"SAVE_SETTINGS_RESTART_QUESTION", wxYES_NO | wxICON_QUESTION};
inline constexpr Question kRestoreDefaults{"CLEAR_SETTINGS_TO_DEFAULTS_QUESTION", wxYES_NO | wxICON_QUESTION};
// Ignoring a device of an older server, or one without a serial.
inline constexpr Question kIgnoreDevice{"IGNORE_DEVICE_QUESTION", wxYES_NO | wxICON_QUESTION | wxCENTRE};
// "Ignore all" (Yes), "Just this one" (No) or Cancel.
inline constexpr Question kIgnoreDeviceBySerial{
    "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION", wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE,
    true};
// Taking a device from the one who uses it elsewhere: "Yes", "Yes, never
// prompt" (No) or "No" (Cancel).
inline constexpr Question kTakeOverDevice{"KICK_DEVICE_USER_QUESTION", wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE,
                                          true};
// A text or password prompt: OK and Cancel.
inline constexpr Question kPrompt{nullptr, wxOK | wxCANCEL};

// Every question above.
const std::vector<Question>& all();

}  // namespace questions
