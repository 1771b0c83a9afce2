# Libraries from Debian's packages, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# wxWidgets through wx-config: one target for the window-less engine, one for the windows.
find_program(WX_CONFIG wx-config REQUIRED)
function(orv_wx_target name libs)
    execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs} OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${WX_CONFIG} --libs ${libs} OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
    # wx-config adds wxUSE_GUI=0 for the base library alone; the engine's own
    # targets set it (src/CMakeLists.txt), the windows linked on top must not get it.
    list(REMOVE_ITEM cxxflags "-DwxUSE_GUI=0")
    separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES INTERFACE_COMPILE_OPTIONS "${cxxflags}" INTERFACE_LINK_LIBRARIES "${ldflags}")
endfunction()
orv_wx_target(wx::base "base")
# ...and the XML reader of the base, which the window-less page checks read
# a page with, as the layout loader will.
orv_wx_target(wx::xml "base,xml")
orv_wx_target(wx::gui "std,gl,xrc,html,xml,net")

pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET GLOBAL tinyxml2)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET GLOBAL libenet)
# GLib, under the toolkit's GTK port: the windows ask it for Unicode character
# classes, and the display tests listen to the toolkit's own complaints through it.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
# Pango with cairo, the toolkit's text layout: a page's texts are laid out by it
# off the main thread to measure what they cost the window (src/admin/TextMeter.h).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo)

# OpenSSL 3: TLS, and the ciphers and digests the servers' protocols need.
find_package(OpenSSL 3 REQUIRED)

find_package(Boost 1.74 REQUIRED)
