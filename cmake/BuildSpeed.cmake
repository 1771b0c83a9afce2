# How fast the tree builds; nothing here changes what is built.
#
# - ORV_UNITY_TESTS compiles each test program as one unit: its sources share
#   the heavy toolkit and test framework headers and templates, which then are
#   parsed and instantiated once per program instead of once per file (a
#   third of the time of separate files, half of that of units of six). The
#   test builds of scripts/ turn it on; a local build keeps one object per
#   file, so editing a test recompiles that file alone. The sources of one
#   test program therefore keep their file-local helpers apart by name (or
#   share them from a header). The fixture libraries stay one object per file.
# - ORV_UNITY_LIBRARIES compiles the program's own libraries in units of eight
#   sources: a quarter of the CPU time of one object per file, which is most
#   of what scripts/run.sh costs a new user and the CI run that proves it.
#   Both scripts turn it on, so the suite tests the very units the program is
#   built from. The sources of one library keep file-local names apart (or
#   share them from a header), as the test programs' do.
# - The linker is lld when the system has it: it links the test programs
#   several times faster than the default one.
#
# Precompiled headers were measured too and left out: with GCC, loading a
# precompiled toolkit or test framework header costs about what parsing it
# does.

option(ORV_UNITY_TESTS "Compile each test program as one unit" OFF)
option(ORV_UNITY_LIBRARIES "Compile the program's libraries in units of several sources" OFF)
set(ORV_UNITY_BATCH_SIZE 0 CACHE STRING "Sources of a test program per unit when ORV_UNITY_TESTS is on (0: all)")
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

# Turns ORV_UNITY_TESTS into the unity build of every program defined in the
# directory DIR (call it after add_subdirectory(DIR)).
function(orv_unity_test_programs dir)
    if(NOT ORV_UNITY_TESTS)
        return()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_BATCH_SIZE})
        endif()
    endforeach()
endfunction()

# Turns ORV_UNITY_LIBRARIES into unity builds of the libraries defined in each
# directory given (call it after those directories were added).
function(orv_unity_libraries)
    if(NOT ORV_UNITY_LIBRARIES)
        return()
    endif()
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "STATIC_LIBRARY")
                set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
            endif()
        endforeach()
    endforeach()
endfunction()
