#pragma once
// Answers key-password requests (GetPassword) on the main thread from a
// script, in place of the user, and counts them.

#include <vector>

#include "BlockingRequests.h"
#include "EventBus.h"

namespace testtls {

class ScriptedPasswords {
public:
    explicit ScriptedPasswords(std::vector<wxString> answers) : answers(std::move(answers)) {
        bindings.bind(EventId::GetPassword, &ScriptedPasswords::handle, this);
    }
    int asked = 0;
    wxString prompt;

private:
    void handle(wxThreadEvent& event) {
        auto request = bus::payloadIf<GetPasswordPayload>(event);
        if (!request) return;
        prompt = request->prompt;
        wxString answer = asked < static_cast<int>(answers.size()) ? answers[asked] : wxString();
        ++asked;
        request->answerWith(answer);
    }
    std::vector<wxString> answers;
    bus::Bindings bindings;
};

}  // namespace testtls
