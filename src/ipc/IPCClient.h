#pragma once
// The client side of the control socket: how a second instance (the
// `control` option, the single-instance probe) talks to a running client.

#include <wx/string.h>

#include <chrono>
#include <string>

#include "Result.h"

// Sends `command` to the client whose socket is at `socketPath` and reads the
// whole reply; a failure says why (nothing answers, the socket is not a
// client's, the reply was cut short, the limit passed). `replyLimit` bounds
// the whole exchange, the connect included.
Result<wxString> sendIPCRequestTo(const std::string& socketPath, const wxString& command,
                                  std::chrono::milliseconds replyLimit = std::chrono::seconds(60));

// The same to the socket of IPCPaths.
Result<wxString> sendIPCRequest(const wxString& command);
