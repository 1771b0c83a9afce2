# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
orv_add_tests(app orv_app)
orv_add_tests(connection orv_connection)
# The daemon test runs the program itself.
if(TARGET test_app)
    add_dependencies(test_app orvclient)
    target_compile_definitions(test_app PRIVATE ORVCLIENT_BINARY="$<TARGET_FILE:orvclient>")
endif()
