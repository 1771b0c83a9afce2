#include "ProgramServices.h"

#include <cstdio>

void installProgramServices(AppServices& services) {
    // Until the log targets are built in, a log file is written by the
    // toolkit's stream target; the other kinds keep the toolkit's default.
    services.createLogTarget = [](LocalApplication&, LogTargetKind kind, const wxString& path) -> wxLog* {
        if (kind != LogTargetKind::File) return nullptr;
        FILE* file = std::fopen(path.utf8_str(), "a");
        return file ? new wxLogStderr(file) : nullptr;
    };
}
