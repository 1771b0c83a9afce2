/*
 * Gets the virtual host controller's driver into the kernel and switches USB message logging.
 * preloadDriver looks for the driver folder, tries modprobe, looks again, and only then inserts
 * the two module files itself through loadModule; the folder's presence, not a program's exit
 * status, decides the result. runProgram starts both modprobe and the logger with a fixed
 * environment. Paths, file access and the insert call come from the KernelEnvironment passed in,
 * though module files are examined and opened directly, without the KernelFiles prefix.
 */
#include "KernelModules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OwnedFd.h"

extern char** environ;

namespace kernelmodules {
namespace {

// The text is logged in any case; an empty output function is allowed and skipped.
void tell(const ResponseOutput& output, const wxString& text) {
    wxLogError("%s", text);
    if (output) output(text);
}

wxString errnoText(int e) { return wxString::FromUTF8(strerror(e)); }

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Root owns it and neither group nor others may write to it.
bool rootControlled(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool vhciHcdUnavailable(const KernelEnvironment& env) {
    const KernelFiles& f = *env.files;
    // Only the pre-4.13 names are looked at; start-up relies on this answer.
    return !f.exists("/sys/bus/platform/drivers/vhci_hcd") ||
           !f.accessible("/sys/devices/platform/vhci_hcd/attach", W_OK) ||
           !f.accessible("/sys/devices/platform/vhci_hcd/detach", W_OK) ||
           !f.accessible("/sys/devices/platform/vhci_hcd/status", R_OK);
}

bool vhciDriverLoaded(const KernelEnvironment& env) {
    // rfind at position 0 can match only at the start, so this is a prefix test: "vhci_hcd" and
    // "vhci_hcd.0" both count.
    for (const std::string& name : env.files->directories("/sys/bus/platform/drivers"))
        if (name.rfind("vhci_hcd", 0) == 0) return true;
    return false;
}

bool preloadDriver(const KernelEnvironment& env, const ResponseOutput& output) {
    if (vhciDriverLoaded(env)) return true;

    for (const std::string& modprobe : env.modprobeCandidates) {
        if (!fileExists(modprobe)) continue;
        runProgram(modprobe, {"modprobe", "vhci-hcd"});  // its status says nothing the check below does not
        // Only the first candidate that exists is run, even if it fails; the module files are the
        // fallback, not the next candidate.
        break;
    }
    if (vhciDriverLoaded(env)) return true;

    const std::string core = env.moduleDir + "/usbip-core.ko";
    const std::string vhci = env.moduleDir + "/vhci-hcd.ko";
    if (!fileExists(core)) return false;
    if (!fileExists(vhci)) return false;
    // The folder is checked along with the files, because anyone who can write to it could replace
    // a file that itself belongs to root.
    if (env.requireRootOwnedModules &&
        !(rootControlled(env.moduleDir) && rootControlled(core) && rootControlled(vhci))) {
        tell(output, wxString::Format("Refusing to load driver modules from %s: it must belong to root and "
                                      "be writable by nobody else",
                                      wxString::FromUTF8(env.moduleDir)));
        return false;
    }
    // The order matters: vhci-hcd uses symbols that usbip-core exports, so inserting it first
    // would fail with an unknown symbol. If the core fails to load, the second insert is not
    // tried.
    if (!loadModule(env, core, output) || !loadModule(env, vhci, output)) return false;
    return vhciDriverLoaded(env);
}

bool loadModule(const KernelEnvironment& env, const std::string& path, const ResponseOutput& output) {
    const wxString name = wxString::FromUTF8(path);
    std::vector<uint8_t> image;
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    // Holds the errno of the first step that failed, 0 while all is well. Each step reports its
    // own text, and the shared check after them adds the closing message and returns.
    int failure = 0;
    if (!file) {
        failure = errno;
        tell(output, wxString::Format("Failed to load driver %s, %d (%s)", name, failure, errnoText(failure)));
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            failure = errno;
            tell(output, wxString::Format("Failed to load driver %s, %d (%s)", name, failure, errnoText(failure)));
        } else if (st.st_size == 0) {
            failure = errno ? errno : ENOEXEC;
            tell(output, wxString::Format("Error, zero byte %s, its probably corrupt", name));
        } else {
            try {
                image.resize(static_cast<std::size_t>(st.st_size));
            } catch (const std::bad_alloc&) {
                failure = ENOMEM;
                tell(output, wxString::Format("Failed to allocate memory to load driver %s", name));
            }
            // An allocation failure above leaves the image empty and failure set, so the loop does
            // not run.
            std::size_t got = 0;
            while (!failure && got < image.size()) {
                ssize_t n = ::read(fd, image.data() + got, image.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A return of 0 means the file ended before the size fstat gave; read sets no
                    // errno for that, so EIO takes its place.
                    failure = n < 0 ? errno : EIO;
                    tell(output, wxString::Format("Failed to read entire driver %s, %d (%s)", name, failure,
                                                  errnoText(failure)));
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        }
    }
    if (failure) {
        tell(output, wxString::Format("Cannot read '%s': %s", name, errnoText(failure)));
        return false;
    }

    int rc = env.insertModule(image.data(), image.size());
    if (rc != 0) {
        // Saved at once, since the string work below may change errno.
        int e = errno;
        wxString reason;
        // For module insertion these codes have their own meaning: the general text for ENOENT,
        // for example, would speak of a missing file when a symbol is unresolved.
        switch (e) {
            case ENOENT: reason = "Unknown symbol in module"; break;
            case ESRCH: reason = "Module has wrong symbol version"; break;
            case ENOEXEC: reason = "Invalid module format"; break;
            case EINVAL: reason = "Invalid parameters"; break;
            default: reason = errnoText(e); break;
        }
        tell(output, wxString::Format("init_module error inserting '%s': %d %s. Your kernel probably was not "
                                      "compiled with dynamic module loading functionality",
                                      name, rc, reason));
        return false;
    }
    return true;
}

// Level 1 logs a marker ending in "1" and writes "Y"; level 0 logs "off" with 0 and level 3 "off"
// with 3, and both write "N".
bool setKernelDebugLevel(const KernelEnvironment& env, int level, const wxString& tag) {
    const bool on = level == 1;
    const wxString marker =
        wxString::Format("orvui debug %s %s, %d", on ? "on" : "off", tag, on ? 1 : level);
    int failure = 0;
    int status = runProgram(env.logger, {"logger", marker.ToStdString(wxConvUTF8)});
    // A logger that ran but exited nonzero leaves no errno to report, so ECHILD stands for it. The
    // switch below is still written, and the first failure is the one reported.
    if (status != 0) failure = status < 0 ? errno : ECHILD;
    const auto written = env.files->write("/sys/module/usbcore/parameters/usbfs_snoop", on ? "Y" : "N");
    if (!written && !failure) failure = written.error().error;
    if (failure) {
        std::fprintf(stderr, "Error %d setting driver debug level, %s", failure, strerror(failure));
        std::fflush(stderr);
        return false;
    }
    return true;
}

int runProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers. They point into args, which must stay unchanged until
    // the spawn returns; args also supplies argv[0], so callers put the program's name first.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A fixed search path: nothing the caller's environment says changes what runs.
    char pathVar[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {pathVar, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error code instead of setting errno, which callers read after
        // -1.
        errno = rc;
        return -1;
    }
    int status = 0;
    // A signal to this process can interrupt the wait; retrying keeps the child from being left
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    errno = EINTR;
    // Death by signal gives 128 plus its number, as shells do: SIGKILL (9) becomes 137, so a
    // killed program never looks like success.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kernelmodules

KernelEnvironment::KernelEnvironment()
    : files(std::make_shared<KernelFiles>()),
      modprobeCandidates{"/sbin/modprobe", "/usr/sbin/modprobe"},
      moduleDir("/system/lib/modules"),
      logger("/usr/bin/logger"),
      insertModule([](const void* image, std::size_t size) {
          return static_cast<int>(::syscall(SYS_init_module, image, size, ""));
      }) {}
