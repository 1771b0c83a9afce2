// A window test program that uses the desktop's services as the toolkit does
// on its own: it writes a setting of the toolkit's file chooser (as the file
// chooser does when it closes) and asks for the session bus. Where no session
// bus runs and its launcher is installed, either starts a bus (and the bus a
// settings service) that outlives the program; check-program-endings.sh runs
// it on the display wrapper's desktop, where nothing is started.

#include <gio/gio.h>
#include <gtest/gtest.h>

TEST(DesktopProgram, PassesHavingWrittenAToolkitSettingAndAskedForTheSessionBus) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* fileChooser =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gtk.Settings.FileChooser", TRUE) : nullptr;
    ASSERT_NE(fileChooser, nullptr) << "the toolkit's file chooser settings are not installed";
    g_settings_schema_unref(fileChooser);
    GSettings* settings = g_settings_new("org.gtk.Settings.FileChooser");
    g_settings_set_boolean(settings, "show-hidden", TRUE);
    g_settings_sync();
    g_object_unref(settings);

    // A bus of the program's own or none: either way, nothing is left.
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) g_object_unref(bus);
    if (error) g_error_free(error);
}
