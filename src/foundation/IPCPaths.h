#pragma once
// Where the local control channel lives, and whether the process runs on
// Android. Filled once by initIPCPaths() before the toolkit starts and never
// changed afterwards, so it is read without a lock (plain std::string, so
// that concurrent readers share no conversion cache).

#include <string>

struct IPCPathsRecord {
    std::string requestPipe = "/tmp/orvclient";
    std::string responsePipe = "/tmp/orvclient_response";
    // Holds the control socket ("socket"); the same on every platform.
    std::string socketDirectory = "/tmp/orvclient_ipc";
    int isAndroid = 0;

    std::string socketPath() const { return socketDirectory + "/socket"; }
};

// The byte that ends a request on the socket.
constexpr char kControlRequestEnd = 0x04;

extern IPCPathsRecord IPCPaths;

// Process entry, main thread, before any other thread exists. The
// environment variable ORVCLIENT_IPC_ROOT, when set, is put in front of all
// three paths, so that a test can run a whole client beside another one.
void initIPCPaths();

namespace ipcpaths {

// The record for a kernel whose uname version text is `kernelVersion` (null:
// uname failed, so the platform defaults stand) on a system where the
// directory "/data/data" does or does not exist.
IPCPathsRecord choose(const char* kernelVersion, bool dataDirExists);

// `record` with `root` put in front of its paths; unchanged for an empty root.
IPCPathsRecord underRoot(IPCPathsRecord record, const std::string& root);

}  // namespace ipcpaths
