#pragma once
// The process side of daemon mode: the fork with a readiness pipe, the pid
// file and the standard streams.

#include <string>

#include "OwnedFd.h"
#include "Result.h"

namespace daemonmode {

// Forks. The parent waits until the child reports how its start-up ended and
// exits with status 0 (started) or 1 (failed, or the child died first); it
// never returns. The child gets the pipe's write end. A failure (in the only
// process) carries the message text.
Result<OwnedFd, std::string> forkWithReadiness();

// The daemon's last step of its start-up, with how it ended: what standard
// error holds is written out and the stream is pointed at /dev/null, then the
// waiting parent gets the report and the pipe is closed. Standard error stays
// with the caller until then, so the reason of a failed start reaches them;
// letting it go before the report means the caller's command ends with the
// daemon holding none of the caller's streams (one reading them to their end
// is not kept waiting for a process it never started). Safe to call once;
// does nothing without a pipe.
void endStartUp(OwnedFd& readinessPipe, bool started);

// Detaches from the terminal's session and leaves the working directory.
// A failure carries the message text of the step that failed.
Result<void, std::string> detachSession();

// Points `fd` at /dev/null (never leaves it closed: a later file would take
// its number and receive what was meant for the stream).
void redirectToDevNull(int fd);

// "<directory>/<shortName>.pid", cut to 254 characters.
std::string pidFilePath(const std::string& directory, const std::string& shortName);

// Writes the pid file when `directory` exists and is a directory: whatever
// is at its path is removed without being followed or opened, and a new
// owner-only file is created in its place (never opened when it is anything
// else, never waited on), holding the pid in decimal without a line end.
// Returns whether the file was written; problems are printed on standard
// error in the client's words and do not stop the start-up. A file whose
// write fails is removed again: no pid file is better than an empty one.
bool writePidFile(const std::string& directory, const std::string& shortName, long pid);

// Removes it when it is still this user's file; a file that is already gone
// is not an error.
void removePidFile(const std::string& directory, const std::string& shortName);

}  // namespace daemonmode
