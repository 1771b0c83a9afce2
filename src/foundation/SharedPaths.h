#pragma once
// Paths of this client in folders every local user may write to (/tmp,
// /var/run on some systems). Another user may have put anything there first:
// a link to a file of root's, a pipe that blocks whoever opens it, a
// directory full of their own files. Nothing at such a path is ever
// followed or opened before it is known to be ours.

#include <sys/types.h>

#include <string>

#include "Result.h"

namespace sharedpaths {

// Makes `path` free for a new node. A file, link, pipe or socket is unlinked;
// a directory that is not empty is first renamed aside in the same folder
// (so the path is free at once, whatever its owner keeps doing inside it) and
// then removed without following any link in it. Succeeds when nothing is
// at `path` any more; fails, saying why, when it could not be cleared (an
// unprivileged process cannot move another user's directory out of a sticky
// folder).
Result<void, std::string> clear(const std::string& path);

// Removes `path` when it is a node of this process's user of type `type`
// (S_IFREG, S_IFIFO, S_IFSOCK, S_IFDIR; a directory only when empty);
// anything else is left alone.
void removeOwn(const std::string& path, mode_t type);

}  // namespace sharedpaths
