#pragma once
// Calls into the toolkit's own libraries (GTK, GObject), looked up in the
// libraries this process runs with: the program is built against the
// wrapper's headers only. A call the process does not have is null.

#include <dlfcn.h>

template <class F>
F toolkitFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}
