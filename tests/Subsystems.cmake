# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
target_compile_definitions(test_foundation PRIVATE ORV_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/src/foundation/resources")
# The kernel's tests build on the fake kernel side of the shared fixtures.
orv_add_tests(kernel orv_kernel)
orv_add_tests(app orv_app)
orv_add_tests(connection orv_connection)
orv_add_tests(driver orv_driver)
orv_add_tests(lookup orv_lookup)
# The lookup tests share the connection tests' event recorder and run the
# program itself with a manual server list.
if(TARGET test_lookup)
    target_include_directories(test_lookup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/connection)
    add_dependencies(test_lookup orvclient)
    target_compile_definitions(test_lookup PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
endif()
orv_add_tests(ipc orv_ipc)
orv_add_display_tests(gui orv_gui)
# The desktop tests also start the program itself, as a user does.
if(TARGET test_gui)
    add_dependencies(test_gui orvclient)
    target_compile_definitions(test_gui PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
endif()
# The daemon test runs the program itself, and the README's simulated server.
if(TARGET test_app)
    # What those runs make the program hold (its main thread, the links of the
    # devices it attaches), loaded into it with LD_PRELOAD.
    add_library(orv_program_holds MODULE support/preload/ProgramHolds.cpp)
    add_dependencies(test_app orvclient orvsimserver orv_program_holds)
    target_compile_definitions(test_app PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>"
                                                ORV_SIM_SERVER_TOOL="$<TARGET_FILE:orvsimserver>"
                                                ORV_PROGRAM_HOLDS="$<TARGET_FILE:orv_program_holds>")
endif()
orv_add_tests(kernel_e2e orv_driver)
orv_add_tests(admin orv_admin_script orv_admin)
# The administration cipher's oracle, written apart from the client on
# Debian's python3-cryptography (not a python3 of some other origin), makes
# the test vectors and enciphers the fixture page at build time.
find_program(ORV_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(ORV_ADMIN_FIXTURES ${CMAKE_BINARY_DIR}/admin-fixtures)
set(ORV_ADMIN_ORACLE ${CMAKE_CURRENT_SOURCE_DIR}/support/admin_cipher.py)
set(ORV_ADMIN_IV_HEADER ${PROJECT_SOURCE_DIR}/src/admin/AdminCipher.h)
set(ORV_ADMIN_FIXTURE_PASSWORD "nimbrel-admin")
add_custom_command(OUTPUT ${ORV_ADMIN_FIXTURES}/cipher-vectors.txt ${ORV_ADMIN_FIXTURES}/page.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_ADMIN_FIXTURES}
    COMMAND ${ORV_DEBIAN_PYTHON} ${ORV_ADMIN_ORACLE} vectors ${ORV_ADMIN_IV_HEADER}
            ${ORV_ADMIN_FIXTURES}/cipher-vectors.txt
    COMMAND ${ORV_DEBIAN_PYTHON} ${ORV_ADMIN_ORACLE} encrypt ${ORV_ADMIN_IV_HEADER} ${ORV_ADMIN_FIXTURE_PASSWORD}
            ${CMAKE_CURRENT_SOURCE_DIR}/support/admin_page.xrc ${ORV_ADMIN_FIXTURES}/page.bin
    DEPENDS ${ORV_ADMIN_ORACLE} ${ORV_ADMIN_IV_HEADER} ${CMAKE_CURRENT_SOURCE_DIR}/support/admin_page.xrc
    COMMENT "Enciphering the administration fixtures with the independent oracle")
add_custom_target(orv_admin_fixtures DEPENDS ${ORV_ADMIN_FIXTURES}/cipher-vectors.txt ${ORV_ADMIN_FIXTURES}/page.bin)
# The page-script runner the conformance scripts go through; built with the
# tests, not installed.
add_executable(orvscript admin/runner/orvscript.cpp)
target_link_libraries(orvscript PRIVATE orv_admin_script)
if(TARGET test_admin)
    add_dependencies(test_admin orvscript orv_admin_fixtures)
    target_compile_definitions(test_admin PRIVATE ORVSCRIPT_BINARY="$<TARGET_FILE:orvscript>"
                                                  ORV_SCRIPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/admin/scripts"
                                                  ORV_ADMIN_PAGE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/support/admin_page.xrc"
                                                  ORV_ADMIN_CIPHER_VECTORS="${ORV_ADMIN_FIXTURES}/cipher-vectors.txt")
endif()
# The pages in the client's window, under a virtual display, against the
# simulated server serving the enciphered fixture page.
if(TARGET orv_admin_windows AND TARGET orv_windows)
    orv_add_display_tests(admin_windows orv_admin_windows orv_windows orv_dialogs)
endif()
if(TARGET test_admin_windows)
    # ...and against the program itself, pages sent by a hostile server.
    add_dependencies(test_admin_windows orv_admin_fixtures orvclient)
    target_include_directories(test_admin_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
    target_compile_definitions(test_admin_windows PRIVATE
        ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>"
        ORV_ADMIN_PAGE="${ORV_ADMIN_FIXTURES}/page.bin"
        ORV_ADMIN_PAGE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/support/admin_page.xrc"
        ORV_ADMIN_PAGE_PASSWORD="${ORV_ADMIN_FIXTURE_PASSWORD}")
endif()
orv_add_tests(kvmip orv_kvmip orv_audio)
# The whole-client cases in the guest run the program and the simulated
# server as processes of their own.
if(TARGET test_kernel_e2e)
    add_dependencies(test_kernel_e2e orvclient orv_sim_server)
    target_compile_definitions(test_kernel_e2e PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>"
                                                       ORV_SIM_SERVER_BINARY="$<TARGET_FILE:orv_sim_server>")
endif()
# The same program inside a qemu guest against the real vhci_hcd (label
# e2e): the script boots Debian's kernel, runs it there and judges by the
# result lines the guest prints. A machine that cannot run qemu fails it with
# the reason.
add_test(NAME kernel_e2e_in_qemu COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/kernel-e2e.sh ${CMAKE_BINARY_DIR})
# The longest test by far: a high cost makes a parallel run start it first,
# beside all the others, even before CTest has measured any test.
set_tests_properties(kernel_e2e_in_qemu PROPERTIES LABELS e2e TIMEOUT 1000 COST 10000)
# A simulated USB server to try the client by hand (README); built with the
# tests, not installed.
add_executable(orvsimserver tools/SimServerMain.cpp)
target_link_libraries(orvsimserver PRIVATE orv_test_support)
# ...serving the test suite's administration page too.
add_dependencies(orvsimserver orv_admin_fixtures)
target_link_libraries(orvsimserver PRIVATE orv_admin)
target_compile_definitions(orvsimserver PRIVATE ORV_ADMIN_PAGE="${ORV_ADMIN_FIXTURES}/page.bin"
                                                ORV_ADMIN_PAGE_PASSWORD="${ORV_ADMIN_FIXTURE_PASSWORD}")
# The hub control menu of the KVM adapters, under a virtual display.
if(TARGET orv_kvmip_windows)
    orv_add_display_tests(kvmip_windows orv_kvmip_windows)
endif()
# ...also inside the real device tree, with the window tests' tree fixture.
if(TARGET test_kvmip_windows)
    target_include_directories(test_kvmip_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
    # The video panel's input on a display of two physical pixels to a
    # toolkit unit: a run of its own, since the scale is set at the start.
    add_test(NAME KVMPanelInputTest.AtContentScaleTwo
             COMMAND test_kvmip_windows
                     --gtest_filter=KVMPanelInputTest.DISABLED_AtContentScaleTwoPositionsAreInPhysicalPixels
                     --gtest_also_run_disabled_tests)
    set_tests_properties(KVMPanelInputTest.AtContentScaleTwo PROPERTIES TIMEOUT 300 LABELS gui
                         ENVIRONMENT "GDK_SCALE=2;${ORV_DISPLAY_TEST_ENVIRONMENT}" ${ORV_TEST_ENVIRONMENT})
endif()
# The service front end's window tests, one against the program itself as a daemon.
if(TARGET orv_service_gui)
    orv_add_display_tests(servicegui orv_service_gui)
    if(TARGET test_servicegui)
        add_dependencies(test_servicegui orvclient)
        target_compile_definitions(test_servicegui PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
    endif()
endif()
# The dialogs, opened as the program opens them (its one registration of the
# window openers), over the main window tests' tree fixture.
if(TARGET orv_windows)
    orv_add_display_tests(dialogs orv_windows orv_dialogs)
    if(TARGET test_dialogs)
        target_include_directories(test_dialogs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
    endif()
endif()
