#pragma once
// The control channel's nodes in a shared directory such as /tmp. Another
// local user may have put something at our paths first (a link to a file of
// root's, a pipe or socket of their own), so a path is never followed: what
// is there and not ours is removed and made again (sharedpaths::clear), or refused.

#include <sys/types.h>

#include <string>

namespace channelfiles {

// "%d (%s)": an error number and its text, as the records write it.
std::string errorText(int error);

// Makes `path` a fresh named pipe of this process's user with exactly `mode`
// (the process's umask does not apply). Returns a descriptor that reads it
// without blocking, or -1 with `error` set.
int makeFifo(const std::string& path, mode_t mode, std::string* error);

// Opens our pipe at `path` for writing without blocking; -1 with errno set
// (ENXIO: nobody reads it yet; ELOOP or EPERM: the path is not our pipe).
int openFifoForWriting(const std::string& path);

// Makes `path` a directory of this process's user with exactly `mode`. False
// with `error` set when something else is there and cannot be removed.
bool makeOwnDirectory(const std::string& path, mode_t mode, std::string* error);

}  // namespace channelfiles
