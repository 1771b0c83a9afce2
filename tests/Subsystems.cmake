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
# The daemon test runs the program itself.
if(TARGET test_app)
    add_dependencies(test_app orvclient)
    target_compile_definitions(test_app PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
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
# A simulated USB server to try the client by hand (README); built with the
# tests, not installed.
add_executable(orvsimserver tools/SimServerMain.cpp)
target_link_libraries(orvsimserver PRIVATE orv_test_support)
# The service front end's window tests, one against the program itself as a daemon.
if(TARGET orv_service_gui)
    orv_add_display_tests(servicegui orv_service_gui)
    if(TARGET test_servicegui)
        add_dependencies(test_servicegui orvclient)
        target_compile_definitions(test_servicegui PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
    endif()
endif()
