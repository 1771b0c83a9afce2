# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
target_compile_definitions(test_foundation PRIVATE ORV_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/src/foundation/resources")
orv_add_tests(app orv_app)
orv_add_tests(connection orv_connection)
orv_add_tests(driver orv_driver)
orv_add_display_tests(gui orv_gui)
# The daemon test runs the program itself.
if(TARGET test_app)
    add_dependencies(test_app orvclient)
    target_compile_definitions(test_app PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
endif()
orv_add_tests(kernel_e2e orv_driver)
orv_add_tests(kvmip orv_kvmip)
