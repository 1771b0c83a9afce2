/*
 * Keeps one process-wide path prefix behind a mutex and joins prefixes with absolute paths. The
 * environment is read on first use, unless setSysfsRoot has stored a prefix before that.
 */
#include "SysfsRoot.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex rootMutex;
bool rootLoaded = false;
std::string rootPrefix;

std::string normalise(std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    // The loop above leaves a lone "/", which becomes empty so that joining it with "/sys" does
    // not give "//sys".
    if (root == "/") return {};
    return std::string(root);
}

// Callers hold rootMutex already; locking it again here would deadlock.
void loadFromEnvironment() {
    const char* env = std::getenv("ORVCLIENT_SYSFS_ROOT");
    rootPrefix = normalise(env ? env : "");
    rootLoaded = true;
}

}  // namespace

std::string sysfsRoot() {
    std::lock_guard<std::mutex> lock(rootMutex);
    if (!rootLoaded) loadFromEnvironment();
    return rootPrefix;
}

std::string sysfsPath(std::string_view absolutePath) { return sysfsPath(sysfsRoot(), absolutePath); }

std::string sysfsPath(std::string_view root, std::string_view absolutePath) {
    std::string path = normalise(root);
    path += absolutePath;
    return path;
}

void setSysfsRoot(std::string_view root) {
    std::lock_guard<std::mutex> lock(rootMutex);
    rootPrefix = normalise(root);
    rootLoaded = true;
}

void reloadSysfsRoot() {
    std::lock_guard<std::mutex> lock(rootMutex);
    loadFromEnvironment();
}
