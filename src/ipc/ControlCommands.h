#pragma once
// The control channel's command language: one request text taken apart, who
// may run which command, and the table of commands by their words.

#include <wx/string.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

class IPCServer;
class ListenFor;

// One request as the dispatcher hands it to a command.
struct ControlRequest {
    // Splits `text` at "," after trimming it; the first piece, trimmed and
    // upper-cased, is the command word, the next three are the arguments.
    static ControlRequest parse(const wxString& text, bool privileged);

    wxString received;               // as the transport received it
    wxString trimmed;                // white space removed at both ends
    wxString word;                   // the command word
    std::array<wxString, 3> args;    // missing ones are empty
    bool privileged = false;         // root or the client's own user

    // Everything after the first (second) "," of `trimmed`; empty when
    // there is no such comma. For the commands whose last argument may hold commas.
    wxString afterFirstComma() const;
    wxString afterSecondComma() const;
    // The same after the first "," of the request as received (untrimmed).
    wxString receivedAfterFirstComma() const;

    // Set by a command that waits for a server answer (IPCServer::addListenFor).
    std::shared_ptr<ListenFor> wait;
};

// Who may run a command. Any local user may query the client and use or
// release devices; what changes or reads settings, injects events, runs
// custom commands or ends the client needs root or the client's own user.
enum class CommandAccess { AnyLocalUser, Owner };

// The commands open to any local user; every other command word is Owner.
CommandAccess commandAccess(const wxString& word);

// The reply of a refused command.
wxString refusalText(const wxString& word);

// A command runs on the main thread and returns its reply.
using CommandHandler = std::function<wxString(IPCServer&, ControlRequest&)>;

class CommandTable {
public:
    // Adds or replaces the command `word` (upper case, as the dispatcher compares).
    void add(const wxString& word, CommandHandler handler);
    // nullptr for a word that is no command.
    const CommandHandler* find(const wxString& word) const;
    std::size_t size() const { return commands.size(); }

private:
    std::map<wxString, CommandHandler> commands;
};

// The commands this layer serves itself: "VERSION", "IS SERVICE", "EXIT" and
// "EVT".
void addChannelCommands(CommandTable& table);
// The rest of the command set: devices, servers and discovery, reports,
// configuration (CommandSet.cpp).
void addCommandSet(CommandTable& table);
