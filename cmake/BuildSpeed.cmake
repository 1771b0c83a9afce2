# How fast the tree builds; nothing here changes what is built.
#
# - The toolkit and test framework headers are precompiled once per kind of
#   target (engine library, window library, test program) and shared by every
#   target of that kind: their parsing is most of the time of a small source.
# - ORV_UNITY_TESTS compiles each test program from a few combined sources
#   (CI turns it on; a local build keeps one object per test file, so editing
#   one file recompiles only that one).
# - A faster linker than the default one when the system has it.
#
# Include it before the first target and call orv_speed_up_build() after the
# last one: the targets are sorted into kinds by what they link.

option(ORV_PRECOMPILED_HEADERS "Precompile the toolkit and test framework headers" ON)
option(ORV_UNITY_TESTS "Compile the test programs from a few combined sources each" OFF)
set(ORV_UNITY_BATCH_SIZE 6 CACHE STRING "Test sources combined into one unit when ORV_UNITY_TESTS is on")
set(ORV_LINKER "auto" CACHE STRING "Linker the compiler calls (-fuse-ld=): auto (lld if present), bfd, gold, lld, mold")

include(CheckLinkerFlag)
if(ORV_LINKER STREQUAL "auto")
    check_linker_flag(CXX "-fuse-ld=lld" ORV_HAVE_LLD)
    if(ORV_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
elseif(ORV_LINKER)
    check_linker_flag(CXX "-fuse-ld=${ORV_LINKER}" ORV_HAVE_LINKER_${ORV_LINKER})
    if(NOT ORV_HAVE_LINKER_${ORV_LINKER})
        message(FATAL_ERROR "ORV_LINKER=${ORV_LINKER}: the compiler cannot link with it here")
    endif()
    add_link_options(-fuse-ld=${ORV_LINKER})
endif()

# Headers precompiled for each kind. Only what many sources of that kind
# include: a bigger header costs every source more to load.
set(ORV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <thread> <vector>)
set(ORV_PCH_ENGINE ${ORV_PCH_STD} <wx/string.h> <wx/log.h> <wx/event.h>)
set(ORV_PCH_WINDOW ${ORV_PCH_ENGINE} <wx/app.h> <wx/button.h> <wx/dialog.h> <wx/menu.h> <wx/msgdlg.h>
    <wx/stattext.h> <wx/textctrl.h> <wx/xrc/xmlres.h>)
set(ORV_PCH_TEST ${ORV_PCH_WINDOW} <gtest/gtest.h>)

# Every library a target links, directly or through others, into <out>.
function(orv_link_closure target out)
    set(seen "")
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo t)
        if(t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        if(NOT TARGET ${t})
            continue()
        endif()
        set(libs "")
        get_target_property(imported ${t} IMPORTED)
        if(NOT imported)
            get_target_property(direct ${t} LINK_LIBRARIES)
            if(direct)
                list(APPEND libs ${direct})
            endif()
        endif()
        get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
        if(iface)
            list(APPEND libs ${iface})
        endif()
        foreach(lib IN LISTS libs)
            # Private dependencies of a static library show as $<LINK_ONLY:x>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            list(APPEND todo ${lib})
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(orv_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        orv_collect_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The kind of a compiled target by what it links: "test" (the test framework
# and the toolkit), "window" (the toolkit with its windows), "engine" (the
# toolkit without its windows), or "" (neither, left alone).
function(orv_target_kind target out)
    set(kind "")
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        orv_link_closure(${target} closure)
        get_target_property(defs ${target} COMPILE_DEFINITIONS)
        if("GTest::gtest" IN_LIST closure AND "wx::base" IN_LIST closure)
            set(kind test)
        elseif("wx::gui" IN_LIST closure)
            set(kind window)
        elseif("wx::base" IN_LIST closure AND "wxUSE_GUI=0" IN_LIST defs)
            set(kind engine)
        endif()
    endif()
    set(${out} ${kind} PARENT_SCOPE)
endfunction()

function(orv_speed_up_build)
    orv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    # The donor of a kind's headers is its target that links least (the
    # foundation, the main window library, the first test fixtures): every
    # other target of the kind already builds after it.
    foreach(t IN LISTS targets)
        orv_target_kind(${t} kind)
        if(NOT kind)
            continue()
        endif()
        list(APPEND members_${kind} ${t})
        orv_link_closure(${t} closure)
        list(LENGTH closure size)
        if(NOT DEFINED donor_${kind} OR size LESS donor_size_${kind})
            set(donor_${kind} ${t})
            set(donor_size_${kind} ${size})
        endif()
    endforeach()
    foreach(kind engine window test)
        foreach(t IN LISTS members_${kind})
            get_target_property(type ${t} TYPE)
            if(ORV_UNITY_TESTS AND kind STREQUAL "test" AND type STREQUAL "EXECUTABLE")
                set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_BATCH_SIZE})
            endif()
            if(NOT ORV_PRECOMPILED_HEADERS)
                continue()
            endif()
            # Same compiler flags within a kind, so the compiler takes the
            # donor's headers for the others.
            if(t STREQUAL donor_${kind})
                string(TOUPPER ${kind} KIND)
                target_precompile_headers(${t} PRIVATE ${ORV_PCH_${KIND}})
            else()
                set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor_${kind}})
            endif()
        endforeach()
    endforeach()
endfunction()
