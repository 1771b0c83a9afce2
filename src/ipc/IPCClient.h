#pragma once
// The client side of the control socket: how a second instance (the
// `control` option, the single-instance probe) talks to a running client.

#include <wx/string.h>

#include <chrono>
#include <string>

// Sends `command` to the client whose socket is at `socketPath` and reads the
// whole reply. True with the reply; false with `error` saying why (nothing
// answers, the socket is not a client's, the reply was cut short), `reply`
// untouched.
bool sendIPCRequestTo(const std::string& socketPath, const wxString& command, wxString* reply, wxString* error,
                      std::chrono::milliseconds replyLimit = std::chrono::seconds(60));

// The same to the socket of IPCPaths.
bool sendIPCRequest(const wxString& command, wxString* reply, wxString* error);
