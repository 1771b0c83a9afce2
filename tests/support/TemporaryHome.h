#pragma once
// Points HOME (and with it the documents folder) at a folder of the test's
// while it lives; the earlier values come back afterwards.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class TemporaryHome {
public:
    explicit TemporaryHome(const std::string& path) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::setenv("HOME", path.c_str(), 1);
        // No user-dirs file there: the documents folder is HOME itself.
        ::setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }
    ~TemporaryHome() {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved;
};

// The whole text of a file ("" when it cannot be read), and its lines.
inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> textFileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readTextFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
