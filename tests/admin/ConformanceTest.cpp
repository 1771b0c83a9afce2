// Conformance scripts: every tests/admin/scripts/NAME.script runs through the
// orvscript runner; its standard output must equal NAME.out, and its standard
// error NAME.err when that file exists (the script then ends in an uncaught
// error, exit status 1; otherwise the status is 0 and nothing is on stderr).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> scriptNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ORV_SCRIPT_DIR))
        if (entry.path().extension() == ".script") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, OutputMatches) {
    const fs::path dir = ORV_SCRIPT_DIR;
    const std::string name = GetParam();
    char tmpl[] = "/tmp/orvscript-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path tmp = tmpl;
    const std::string cmd = std::string("'") + ORVSCRIPT_BINARY + "' '" + (dir / (name + ".script")).string() +
                            "' >'" + (tmp / "out").string() + "' 2>'" + (tmp / "err").string() + "' </dev/null";
    const int status = std::system(cmd.c_str());
    const std::string out = readFile(tmp / "out");
    const std::string err = readFile(tmp / "err");
    fs::remove_all(tmp);
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_EQ(out, readFile(dir / (name + ".out")));
    if (fs::exists(dir / (name + ".err"))) {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(err, readFile(dir / (name + ".err")));
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(scriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
