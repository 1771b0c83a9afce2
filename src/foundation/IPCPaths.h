#pragma once
// Where the local control channel lives, and whether the process runs on
// Android. Filled once by initIPCPaths() before the toolkit starts and never
// changed afterwards, so it is read without a lock (plain std::string, so
// that concurrent readers share no conversion cache).

#include <string>

struct IPCPathsRecord {
    std::string requestPipe = "/tmp/orvclient";
    std::string responsePipe = "/tmp/orvclient_response";
    int isAndroid = 0;
};

extern IPCPathsRecord IPCPaths;

// Process entry, main thread, before any other thread exists.
void initIPCPaths();

namespace ipcpaths {

// The record for a kernel whose uname version text is `kernelVersion` (null:
// uname failed, so the platform defaults stand) on a system where the
// directory "/data/data" does or does not exist.
IPCPathsRecord choose(const char* kernelVersion, bool dataDirExists);

}  // namespace ipcpaths
