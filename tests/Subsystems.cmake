# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
target_compile_definitions(test_foundation PRIVATE ORV_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/src/foundation/resources")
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
    add_dependencies(test_app orvclient orvsimserver)
    target_compile_definitions(test_app PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>"
                                                ORV_SIM_SERVER_TOOL="$<TARGET_FILE:orvsimserver>")
endif()
orv_add_tests(kernel_e2e orv_driver)
orv_add_tests(admin orv_admin_script)
# The page-script runner the conformance scripts go through; built with the
# tests, not installed.
add_executable(orvscript admin/runner/orvscript.cpp)
target_link_libraries(orvscript PRIVATE orv_admin_script)
if(TARGET test_admin)
    add_dependencies(test_admin orvscript)
    target_compile_definitions(test_admin PRIVATE ORVSCRIPT_BINARY="$<TARGET_FILE:orvscript>"
                                                  ORV_SCRIPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/admin/scripts")
endif()
orv_add_tests(kvmip orv_kvmip)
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
set_tests_properties(kernel_e2e_in_qemu PROPERTIES LABELS e2e TIMEOUT 1000)
# A simulated USB server to try the client by hand (README); built with the
# tests, not installed.
add_executable(orvsimserver tools/SimServerMain.cpp)
target_link_libraries(orvsimserver PRIVATE orv_test_support)
# The hub control menu of the KVM adapters, under a virtual display.
if(TARGET orv_kvmip_windows)
    orv_add_display_tests(kvmip_windows orv_kvmip_windows)
endif()
# ...also inside the real device tree, with the window tests' tree fixture.
if(TARGET test_kvmip_windows)
    target_include_directories(test_kvmip_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui)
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
