/*
 * Chooses the control channel's paths in two steps that take their inputs as arguments: a platform
 * choice, then an optional prefix. initIPCPaths gathers the real inputs from uname, stat and the
 * environment and stores the result in the global.
 */
#include "IPCPaths.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

IPCPathsRecord IPCPaths;

namespace ipcpaths {

IPCPathsRecord choose(const char* kernelVersion, bool dataDirExists) {
    IPCPathsRecord record;
    // Returns before dataDirExists is looked at, so a null version gives the defaults even where
    // the directory exists.
    if (!kernelVersion) return record;
    std::string upper(kernelVersion);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Either sign is enough. socketDirectory keeps its default in both cases.
    if (upper.find("ANDROID") != std::string::npos || dataDirExists) {
        record.isAndroid = 1;
        record.requestPipe = "/data/data/orvclient_ipc";
        record.responsePipe = "/data/data/orvclient_ipc_response";
    }
    return record;
}

IPCPathsRecord underRoot(IPCPathsRecord record, const std::string& root) {
    if (root.empty()) return record;
    // Plain joining with no separator added: root "/tmp/t" gives "/tmp/t/tmp/orvclient".
    record.requestPipe = root + record.requestPipe;
    record.responsePipe = root + record.responsePipe;
    record.socketDirectory = root + record.socketDirectory;
    return record;
}

}  // namespace ipcpaths

namespace {

std::string ipcRoot() {
    const char* root = std::getenv("ORVCLIENT_IPC_ROOT");
    return root ? std::string(root) : std::string();
}

}  // namespace

void initIPCPaths() {
    struct utsname names {};
    if (uname(&names) != 0) {
        std::fprintf(stderr, "Warning, error %d (%m) calling uname, using platform defaults\n", errno);
        IPCPaths = ipcpaths::underRoot(ipcpaths::choose(nullptr, false), ipcRoot());
        return;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts too.
    const bool dataDir = stat("/data/data", &st) == 0 && S_ISDIR(st.st_mode);
    IPCPaths = ipcpaths::underRoot(ipcpaths::choose(names.version, dataDir), ipcRoot());
}
