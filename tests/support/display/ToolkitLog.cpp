/*
 * Puts a writer in front of GLib's default log output, so that toolkit complaints can be collected
 * and turned into test failures. Each structured record passes through writer(), which reads its
 * domain and message, stores it if it counts as a complaint, and then hands it on to GLib
 * unchanged. One mutex guards the stored texts and the tolerated ones. ToleratedComplaints objects
 * widen the tolerated list for a scope and must end in reverse order of creation.
 */
#include "ToolkitLog.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace display {

namespace {

std::mutex recordLock;
std::vector<std::string> records;
bool failing = false;
std::vector<std::string> tolerated;

std::string field(const GLogField* fields, gsize count, const char* key) {
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, key) != 0 || !fields[i].value) continue;
        const char* value = static_cast<const char*>(fields[i].value);
        // GLib marks a null-terminated value with a negative length; any other value may lack a
        // terminator, so its length bounds the copy.
        return fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(fields[i].length));
    }
    return std::string();
}

// Criticals of every library; warnings only of the ones that warn about how
// widgets are made and sized (others, such as GIO's, speak of the machine).
bool isComplaint(GLogLevelFlags level, const std::string& domain) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return true;
    if (!(level & G_LOG_LEVEL_WARNING)) return false;
    return domain == "Gtk" || domain == "Gdk" || domain == "GLib-GObject";
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const std::string domain = field(fields, count, "GLIB_DOMAIN");
    if (isComplaint(level, domain)) {
        const std::string text = domain + ": " + field(fields, count, "MESSAGE");
        bool fails = failing;
        {
            std::lock_guard<std::mutex> lock(recordLock);
            records.push_back(text);
            for (const std::string& t : tolerated) fails = fails && text.find(t) == std::string::npos;
        }
        // The lock is released by now, so a failure listener may call toolkitComplaints() without
        // deadlock. Outside a running test the record is only kept.
        if (fails && ::testing::UnitTest::GetInstance()->current_test_info())
            ADD_FAILURE() << "the toolkit complained: " << text;
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void listenToToolkit(bool failRunningTest) {
    failing = failRunningTest;
    g_log_set_writer_func(writer, nullptr, nullptr);
}

ToleratedComplaints::ToleratedComplaints(std::vector<std::string> texts) {
    std::lock_guard<std::mutex> lock(recordLock);
    // The whole list is saved before it grows, so nested scopes add up and each one restores what
    // it found.
    previous = tolerated;
    tolerated.insert(tolerated.end(), texts.begin(), texts.end());
}

ToleratedComplaints::~ToleratedComplaints() {
    std::lock_guard<std::mutex> lock(recordLock);
    tolerated = previous;
}

std::vector<std::string> toolkitComplaints() {
    std::lock_guard<std::mutex> lock(recordLock);
    return records;
}

}  // namespace display
