# Which library each subsystem's tests link against.
orv_add_tests(foundation orv_foundation)
orv_add_tests(app orv_app)
orv_add_tests(connection orv_connection)
