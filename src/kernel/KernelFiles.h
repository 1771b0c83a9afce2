#pragma once
// Access to the kernel's files under one root prefix: the virtual host
// controller's sysfs attach, detach and status files, the module parameters
// and the platform driver list. Production uses "/" (or the prefix given for a
// whole run); tests lay out a tree in a temporary folder and may replace the
// writes with a stand-in that plays the kernel's part.

#include <cstddef>
#include <string>
#include <vector>

#include "Result.h"

// Why a kernel file could not be read or written: the step that failed and
// its errno, which the callers word for the log.
struct FileError {
    enum Stage { OpenFailed, IoFailed };
    Stage stage = OpenFailed;
    int error = 0;
};

class KernelFiles {
public:
    // The process-wide prefix (ORVCLIENT_SYSFS_ROOT) unless one is given.
    KernelFiles();
    explicit KernelFiles(std::string root);
    virtual ~KernelFiles() = default;

    // The real location of a system path such as "/sys/bus/platform/drivers".
    std::string path(const std::string& systemPath) const;
    const std::string& root() const { return rootPrefix; }  // "" for the real tree

    // Reads at most maxBytes; a file that ends early gives what it holds.
    virtual Result<std::string, FileError> read(const std::string& systemPath, std::size_t maxBytes);
    // One write of the whole text, as the kernel's attribute files expect.
    virtual Result<void, FileError> write(const std::string& systemPath, const std::string& text);

    bool exists(const std::string& systemPath) const;
    // access() for the real user, as a set-uid-free program sees it.
    bool accessible(const std::string& systemPath, int mode) const;
    // Names of the directories in a folder (symbolic links are not followed).
    std::vector<std::string> directories(const std::string& systemPath) const;

private:
    std::string rootPrefix;
};
