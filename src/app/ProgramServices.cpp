#include "ProgramServices.h"

#include <cstdio>

#include "Translation.h"

void installProgramServices(AppServices& services) {
    services.translate = [](const wxString& key) { return ::translate(key); };
    services.setLanguage = [](const wxString& language) { setCurrentLanguage(language); };

    // Until the log targets are built in, a log file is written by the
    // toolkit's stream target; the other kinds keep the toolkit's default.
    services.createLogTarget = [](LocalApplication&, LogTargetKind kind, const wxString& path) -> wxLog* {
        if (kind != LogTargetKind::File) return nullptr;
        FILE* file = std::fopen(path.utf8_str(), "a");
        return file ? new wxLogStderr(file) : nullptr;
    };
}
