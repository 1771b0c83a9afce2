/*
 * Turns one line of control text into a command word with arguments, says who may run that word,
 * and maps words to handlers. The steps are separate: parse only records `privileged`, and find
 * returns a handler whatever its access, so a dispatcher has to compare commandAccess with
 * `privileged` before it calls the handler. Handlers return the reply text.
 */
#include "ControlCommands.h"

#include <set>

#include "EventBus.h"
#include "EventInjection.h"
#include "Globals.h"
#include "IPCServer.h"
#include "Payloads.h"

namespace {

// Query and device commands: they show what the client has and use or release
// devices, which is what a desktop user may do anyway.
const std::set<wxString>& anyLocalUserCommands() {
    static const std::set<wxString> words = {
        "LIST", "GET CLIENT STATE", "DEVICE INFO", "SERVER INFO", "HELP",
        "VERSION", "IS SERVICE", "USE", "STOP USING",
    };
    return words;
}

// Skips `which` commas and returns the rest, later commas included: "A,b,c,d" with 2 gives "c,d".
wxString afterComma(const wxString& text, int which) {
    size_t at = 0;
    for (int i = 0; i < which; ++i) {
        at = text.find(',', at);
        if (at == wxString::npos) return wxString();
        ++at;
    }
    return text.Mid(at);
}

}  // namespace

ControlRequest ControlRequest::parse(const wxString& text, bool privileged) {
    ControlRequest request;
    request.received = text;
    request.privileged = privileged;
    request.trimmed = text;
    request.trimmed.Trim(true).Trim(false);

    std::vector<wxString> pieces;
    wxString piece;
    for (wxUniChar c : request.trimmed) {
        if (c == ',') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // A comma at the very end adds no argument.
    if (!piece.empty() || pieces.empty()) pieces.push_back(piece);

    // Safe for an empty request too: the split leaves at least one piece, here an empty word.
    request.word = pieces[0];
    request.word.Trim(true).Trim(false);
    request.word.MakeUpper();
    // Arguments keep their inner blanks ("USE, 5" gives " 5"), and pieces past the third are
    // dropped; the afterComma forms still reach them.
    for (size_t i = 0; i < request.args.size() && i + 1 < pieces.size(); ++i) request.args[i] = pieces[i + 1];
    return request;
}

wxString ControlRequest::afterFirstComma() const { return afterComma(trimmed, 1); }
wxString ControlRequest::afterSecondComma() const { return afterComma(trimmed, 2); }
wxString ControlRequest::receivedAfterFirstComma() const { return afterComma(received, 1); }

CommandAccess commandAccess(const wxString& word) {
    // The match is exact, so `word` must be upper case as parse leaves it; an unknown word counts
    // as Owner.
    return anyLocalUserCommands().count(word) ? CommandAccess::AnyLocalUser : CommandAccess::Owner;
}

wxString refusalText(const wxString& word) {
    return wxString::Format("ERROR: \"%s\" is only for root or the user the client runs as", word);
}

void CommandTable::add(const wxString& word, CommandHandler handler) { commands[word] = std::move(handler); }

const CommandHandler* CommandTable::find(const wxString& word) const {
    auto it = commands.find(word);
    // The pointer leads into the map, so it must not outlive the table, and a later add of the
    // same word changes the handler behind it.
    return it == commands.end() ? nullptr : &it->second;
}

void addChannelCommands(CommandTable& table) {
    table.add("VERSION", [](IPCServer&, ControlRequest&) { return wxString(kClientVersion); });
    table.add("IS SERVICE", [](IPCServer& server, ControlRequest&) {
        return wxString(server.isService ? "TRUE" : "FALSE");
    });
    // Through the orderly shutdown, without the question about devices in use.
    table.add("EXIT", [](IPCServer&, ControlRequest&) {
        bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
        return wxString("OK");
    });
    table.add("EVT", [](IPCServer&, ControlRequest& request) {
        return injectSerializedEvent(request.afterFirstComma());
    });
}
