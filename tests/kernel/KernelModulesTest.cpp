/*
 * Runs the driver loading and debug-level functions against a fake kernel tree, with small shell
 * scripts in place of modprobe and logger and a lambda in place of the module insertion. The
 * fixture points a KernelEnvironment at these. A test then sets the starting state, for example by
 * removing the driver folder or writing module files, and calls the function under test. What
 * happened is read back from the scripts' log files, from the image sizes collected in inserted
 * and from the messages collected in said.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BusHarness.h"
#include "FakeKernel.h"
#include "KernelModules.h"

namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, just like an empty one, so tests that care whether a
// program ran look for its log with fs::exists.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream closes at the end of this statement. A script is therefore complete and
    // no longer open for writing when it gets its execute bit; Linux refuses to run a file that is
    // still open for writing (ETXTBSY).
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// A fake kernel tree plus a folder for stand-in programs and module files.
struct ModulesFixture : ::testing::Test {
    void SetUp() override { setUp(FakeKernel::Options{}); }

    // A test may call this again to get another kernel layout: the tree is replaced and tools and
    // the paths in env are derived anew. inserted, said and insertErrno keep their contents.
    void setUp(FakeKernel::Options options) {
        kernel = std::make_shared<FakeKernel>(options);
        tools = kernel->root() + "/tools";
        // The explicit mode keeps the umask out of the result, since preloadDriver refuses a
        // module folder that others can write.
        fs::create_directories(tools + "/modules");
        ::chmod((tools + "/modules").c_str(), 0755);
        env.files = kernel;
        env.modprobeCandidates = {tools + "/modprobe"};
        env.moduleDir = tools + "/modules";
        env.logger = tools + "/logger";
        // Only the size is kept, so tests give their files different lengths to tell them apart.
        // The size is recorded even when the call then fails with insertErrno. The lambda captures
        // the fixture, so env must not outlive it.
        env.insertModule = [this](const void*, std::size_t size) {
            inserted.push_back(size);
            if (insertErrno) {
                errno = insertErrno;
                return -1;
            }
            return 0;
        };
    }

    // A modprobe that records its arguments and, when asked, "loads" the driver.
    void installModprobe(bool loads) {
        std::string script = "#!/bin/sh\necho \"$@\" >> " + tools + "/modprobe.log\n";
        // The folder made here carries the .0 suffix, unlike the one removeDriverFolder deletes;
        // preloadDriver is expected to accept it as a loaded driver.
        if (loads) script += "mkdir -p " + kernel->path("/sys/bus/platform/drivers/vhci_hcd.0") + "\n";
        writeText(tools + "/modprobe", script, 0755);
    }

    void removeDriverFolder() { fs::remove_all(kernel->path("/sys/bus/platform/drivers/vhci_hcd")); }

    std::shared_ptr<FakeKernel> kernel;
    std::string tools;
    KernelEnvironment env;
    std::vector<std::size_t> inserted;
    // Zero lets insertModule succeed; any other value becomes the errno of its failure.
    int insertErrno = 0;
    std::vector<wxString> said;
    ResponseOutput output = [this](const wxString& text) { said.push_back(text); };
};

TEST_F(ModulesFixture, ControllerCheckLooksOnlyAtThePre413Names) {
    // The new layout alone (vhci_hcd.0) counts as unavailable.
    EXPECT_TRUE(kernelmodules::vhciHcdUnavailable(env));

    FakeKernel::Options old;
    old.oldLayout = true;
    setUp(old);
    EXPECT_FALSE(kernelmodules::vhciHcdUnavailable(env));
    removeDriverFolder();
    EXPECT_TRUE(kernelmodules::vhciHcdUnavailable(env));
}

TEST_F(ModulesFixture, LoadedDriverNeedsNothingRun) {
    // This modprobe would succeed if it were run, so the return value alone proves little; the
    // missing log shows that it was not started.
    installModprobe(true);
    EXPECT_TRUE(kernelmodules::preloadDriver(env, output));
    EXPECT_FALSE(fs::exists(tools + "/modprobe.log"));
}

TEST_F(ModulesFixture, ModprobeLoadsWithoutTouchingModuleFiles) {
    removeDriverFolder();
    installModprobe(true);
    // Both module files are present, so an empty inserted list means they were passed over, not
    // that they could not be found.
    writeText(tools + "/modules/usbip-core.ko", "core");
    writeText(tools + "/modules/vhci-hcd.ko", "vhci");
    EXPECT_TRUE(kernelmodules::preloadDriver(env, output));
    EXPECT_EQ(readText(tools + "/modprobe.log"), "vhci-hcd\n");
    EXPECT_TRUE(inserted.empty());
}

TEST_F(ModulesFixture, ModuleFilesAreInsertedInOrderWhenModprobeFails) {
    removeDriverFolder();
    // This script still exits with status 0. It is the driver folder, absent after the run, that
    // sends preloadDriver on to the module files.
    installModprobe(false);
    writeText(tools + "/modules/usbip-core.ko", "core-image");
    writeText(tools + "/modules/vhci-hcd.ko", "vhci");
    // Inserting does not create the driver folder here, so the final check fails.
    EXPECT_FALSE(kernelmodules::preloadDriver(env, output));
    // "core-image" is 10 bytes and "vhci" is 4, so {10, 4} means usbip-core went in first.
    // vhci-hcd uses its symbols and could not be loaded before it.
    EXPECT_EQ(inserted, (std::vector<std::size_t>{10, 4}));
    EXPECT_TRUE(said.empty());
}

TEST_F(ModulesFixture, MissingModuleFilesFailSilently) {
    removeDriverFolder();
    EXPECT_FALSE(kernelmodules::preloadDriver(env, output));
    // With only the first file there, nothing is inserted: both must exist before either is
    // loaded.
    writeText(tools + "/modules/usbip-core.ko", "core");
    EXPECT_FALSE(kernelmodules::preloadDriver(env, output));
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(inserted.empty());
}

TEST_F(ModulesFixture, ModuleFolderOthersCanWriteIsRefused) {
    removeDriverFolder();
    writeText(tools + "/modules/usbip-core.ko", "core");
    writeText(tools + "/modules/vhci-hcd.ko", "vhci");
    ::chmod((tools + "/modules").c_str(), 0777);
    testbus::LogCapture log;
    EXPECT_FALSE(kernelmodules::preloadDriver(env, output));
    EXPECT_TRUE(inserted.empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].Contains("Refusing to load driver modules"));
}

TEST_F(ModulesFixture, ZeroByteModuleStopsBeforeTheSecond) {
    removeDriverFolder();
    writeText(tools + "/modules/usbip-core.ko", "");
    writeText(tools + "/modules/vhci-hcd.ko", "vhci");
    testbus::LogCapture log;
    EXPECT_FALSE(kernelmodules::preloadDriver(env, output));
    const std::string core = tools + "/modules/usbip-core.ko";
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "Error, zero byte " + core + ", its probably corrupt");
    EXPECT_TRUE(said[1].StartsWith("Cannot read '" + core + "': "));
    // Inserting vhci-hcd would have succeeded and left a 4 here, so the empty list shows that the
    // run ended at the first file.
    EXPECT_TRUE(inserted.empty());
    EXPECT_TRUE(log.contains("Error, zero byte"));
}

TEST_F(ModulesFixture, InsertionFailuresNameTheReason) {
    struct Case {
        int error;
        const char* reason;
    };
    // The first four codes have fixed texts; EPERM covers a code that is reported with its
    // strerror text.
    const Case cases[] = {{ENOEXEC, "Invalid module format"},
                          {ENOENT, "Unknown symbol in module"},
                          {ESRCH, "Module has wrong symbol version"},
                          {EINVAL, "Invalid parameters"},
                          {EPERM, strerror(EPERM)}};
    const std::string path = tools + "/modules/usbip-core.ko";
    // The lambda ignores the content, but it must not be empty, or the zero byte error would come
    // before the insertion.
    writeText(path, "not a module");
    testbus::LogCapture log;
    for (const Case& c : cases) {
        said.clear();
        insertErrno = c.error;
        EXPECT_FALSE(kernelmodules::loadModule(env, path, output));
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], wxString::Format("init_module error inserting '%s': -1 %s. Your kernel probably was not "
                                            "compiled with dynamic module loading functionality",
                                            path, c.reason));
    }
    said.clear();
    // insertErrno is still EPERM, yet the message carries 2, which is ENOENT: an absent file fails
    // before any insertion.
    EXPECT_FALSE(kernelmodules::loadModule(env, tools + "/modules/absent.ko", output));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[0].StartsWith("Failed to load driver " + tools + "/modules/absent.ko, 2 ("));
}

TEST_F(ModulesFixture, DebugLevelWritesMarkersAndSwitchesSnooping) {
    // Each argument gets its own bracketed line, so a marker split at its spaces would show up as
    // several lines.
    writeText(tools + "/logger", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> " + tools + "/logger.log\n",
              0755);
    const std::string snoop = kernel->path("/sys/module/usbcore/parameters/usbfs_snoop");

    EXPECT_TRUE(kernelmodules::setKernelDebugLevel(env, 1, "123"));
    EXPECT_EQ(readText(snoop), "Y");
    EXPECT_TRUE(kernelmodules::setKernelDebugLevel(env, 0, "123"));
    EXPECT_EQ(readText(snoop), "N");
    // The marker reaches the logger as one argument; no shell ever sees it.
    EXPECT_TRUE(kernelmodules::setKernelDebugLevel(env, 0, "9; touch " + tools + "/pwned"));
    EXPECT_EQ(readText(tools + "/logger.log"),
              "[orvui debug on 123, 1]\n[orvui debug off 123, 0]\n[orvui debug off 9; touch " + tools +
                  "/pwned, 0]\n");
    EXPECT_FALSE(fs::exists(tools + "/pwned"));

    env.logger = tools + "/missing-logger";
    EXPECT_FALSE(kernelmodules::setKernelDebugLevel(env, 1, "5"));
}

}  // namespace
