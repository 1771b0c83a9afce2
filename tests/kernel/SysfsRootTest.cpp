/*
 * Checks how the prefix put before sysfs paths is chosen: from an environment variable, read once
 * and kept until reloadSysfsRoot, or from an explicit root. That prefix is shared by the whole
 * process, so both tests hold an EnvRestore to reset it when they end, even after a failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "SysfsRoot.h"

namespace {

const char* const kStatus = "/sys/devices/platform/vhci_hcd.0/status";

struct EnvRestore {
    ~EnvRestore() {
        // The variable must go before the reload, which would otherwise pick up the test's prefix
        // again.
        unsetenv("ORVCLIENT_SYSFS_ROOT");
        reloadSysfsRoot();
    }
};

TEST(SysfsRootTest, PrefixComesFromTheEnvironmentAndIsReadOnce) {
    EnvRestore restore;
    unsetenv("ORVCLIENT_SYSFS_ROOT");
    reloadSysfsRoot();
    EXPECT_EQ(sysfsPath(kStatus), kStatus);

    setenv("ORVCLIENT_SYSFS_ROOT", "/tmp/fake-sys/", 1);
    EXPECT_EQ(sysfsPath(kStatus), kStatus) << "the variable is read once, not on every call";
    reloadSysfsRoot();
    EXPECT_EQ(sysfsRoot(), "/tmp/fake-sys");
    EXPECT_EQ(sysfsPath(kStatus), std::string("/tmp/fake-sys") + kStatus);
}

TEST(SysfsRootTest, ExplicitRootsAreNormalised) {
    struct Case {
        const char* root;
        std::string expected;
    } cases[] = {
        {"", kStatus},
        {"/", kStatus},
        {"//", kStatus},
        {"/tmp/t", std::string("/tmp/t") + kStatus},
        {"/tmp/t//", std::string("/tmp/t") + kStatus},
    };
    // Trailing slashes are dropped, so "/" and "//" act like no prefix at all.
    for (const auto& c : cases) EXPECT_EQ(sysfsPath(c.root, kStatus), c.expected) << c.root;

    EnvRestore restore;
    setSysfsRoot("/tmp/other/");
    EXPECT_EQ(sysfsPath(kStatus), std::string("/tmp/other") + kStatus);
}

}  // namespace
