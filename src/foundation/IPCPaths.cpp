#include "IPCPaths.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

IPCPathsRecord IPCPaths;

namespace ipcpaths {

IPCPathsRecord choose(const char* kernelVersion, bool dataDirExists) {
    IPCPathsRecord record;
    if (!kernelVersion) return record;
    std::string upper(kernelVersion);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find("ANDROID") != std::string::npos || dataDirExists) {
        record.isAndroid = 1;
        record.requestPipe = "/data/data/orvclient_ipc";
        record.responsePipe = "/data/data/orvclient_ipc_response";
    }
    return record;
}

}  // namespace ipcpaths

void initIPCPaths() {
    struct utsname names {};
    if (uname(&names) != 0) {
        std::fprintf(stderr, "Warning, error %d (%m) calling uname, using platform defaults\n", errno);
        IPCPaths = ipcpaths::choose(nullptr, false);
        return;
    }
    struct stat st {};
    const bool dataDir = stat("/data/data", &st) == 0 && S_ISDIR(st.st_mode);
    IPCPaths = ipcpaths::choose(names.version, dataDir);
}
