#pragma once
// The client's real driver writing to the fake kernel side in place of sysfs,
// for tests that run the whole client in this process (with or without its
// window).

#include <atomic>
#include <memory>
#include <string>

#include "FakeKernel.h"
#include "LocalApplication.h"
#include "ProgramServices.h"
#include "TempDir.h"

namespace fakekernel {

// A driver lock file of its own for each driver a test makes.
inline std::string uniqueDriverLock() {
    static TempDir folder("orv-driver-locks");
    static std::atomic<int> counter{0};
    return folder.file("driver-" + std::to_string(counter++) + ".lock");
}

// The application makes its real driver, writing to `kernel`; each driver
// locks a file of its own unless `lockPath` names one.
inline void useDriver(LocalApplication& app, std::shared_ptr<FakeKernel> kernel, const std::string& lockPath = "") {
    app.services.createDriver = [kernel, lockPath](LocalApplication& a) {
        LinuxClientDriver::Options o;
        o.kernel.files = kernel;
        o.kernel.logger = "/bin/true";
        o.kernelRelease = "6.1.0-58-amd64";
        o.lockPath = lockPath.empty() ? uniqueDriverLock() : lockPath;
        return makeLinuxDriverControl(a, std::move(o));
    };
}

}  // namespace fakekernel
