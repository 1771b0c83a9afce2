#include "Questions.h"

namespace questions {

Choice choiceOf(const Question& question, int modalResult) {
    const long style = question.style;
    // Only a button the question shows counts; Escape and the close box
    // arrive as Cancel, which never goes ahead.
    if (modalResult == wxID_YES && (style & wxYES)) return Choice::GoAhead;
    if (modalResult == wxID_OK && (style & wxOK) && !(style & wxYES)) return Choice::GoAhead;
    if (modalResult == wxID_NO && question.noGoesAhead && (style & wxNO) && (style & wxCANCEL))
        return Choice::GoAheadOtherWay;
    return Choice::Declined;
}

const std::vector<Question>& all() {
    static const std::vector<Question> questions = {
        kQuitWhileUsing, kDebugMode,           kSaveSettingsAndRestart, kRestoreDefaults,
        kIgnoreDevice,   kIgnoreDeviceBySerial, kTakeOverDevice,         kPrompt,
    };
    return questions;
}

}  // namespace questions
