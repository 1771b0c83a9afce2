#pragma once
// The control channel's nodes in a shared directory such as /tmp. Another
// local user may have put something at our paths first (a link to a file of
// root's, a pipe or socket of their own), so a path is never followed: what
// is there and not ours is removed and made again (sharedpaths::clear), or refused.

#include <sys/types.h>

#include <string>

#include "OwnedFd.h"
#include "Result.h"

namespace channelfiles {

// "%d (%s)": an error number and its text, as the records write it.
std::string errorText(int error);

// Makes `path` a fresh named pipe of this process's user with exactly `mode`
// (the process's umask does not apply). Returns a descriptor that reads it
// without blocking, or why there is none.
Result<OwnedFd, std::string> makeFifo(const std::string& path, mode_t mode);

// Opens our pipe at `path` for writing without blocking; none with errno set
// (ENXIO: nobody reads it yet; ELOOP or EPERM: the path is not our pipe).
OwnedFd openFifoForWriting(const std::string& path);

// Makes `path` a directory of this process's user with exactly `mode`; fails
// when something else is there and cannot be removed.
Result<void, std::string> makeOwnDirectory(const std::string& path, mode_t mode);

}  // namespace channelfiles
