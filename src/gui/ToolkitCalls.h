#pragma once
// Calls into the toolkit's own libraries (GTK, GObject), looked up in the
// libraries this process runs with: the program is built against the
// wrapper's headers only. A call the process does not have is null.

#include <dlfcn.h>

template <class F>
F toolkitFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// The drawing layer's window of a toolkit widget (a top-level window's
// handle); null while it has none (not realized yet).
inline void* toolkitWindowOf(void* widget) {
    static const auto call = toolkitFunction<void* (*)(void*)>("gtk_widget_get_window");
    return widget && call ? call(widget) : nullptr;
}
