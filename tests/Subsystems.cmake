# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
target_compile_definitions(test_foundation PRIVATE ORV_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/src/foundation/resources")
orv_add_tests(app orv_app)
