// The file work and text helpers behind a page's script functions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PageFiles.h"
#include "TempDir.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(PageFiles, AppendDeleteAndSize) {
    TempDir dir("orv-page-files");
    const std::string path = dir.file("log.bin");
    EXPECT_TRUE(admin::appendHexToFile(path, ""));
    EXPECT_EQ(contents(path), "") << "an empty text creates the file";
    EXPECT_TRUE(admin::appendHexToFile(path, "4a0"));
    EXPECT_EQ(contents(path), "\x4a") << "a last unpaired character is ignored";
    EXPECT_TRUE(admin::appendHexToFile(path, "00ff7e"));
    EXPECT_EQ(contents(path), std::string("\x4a\x00\xff\x7e", 4));
    // Nothing is refused: 'g' counts as 16, so "gg" is 16 * 16 + 16.
    EXPECT_TRUE(admin::appendHexToFile(path, "gg"));
    EXPECT_EQ(contents(path).back(), static_cast<char>(0x10));
    EXPECT_EQ(admin::fileSizeLow32(path), 5u);
    EXPECT_FALSE(admin::appendHexToFile(dir.file("missing/dir/x"), "00"));

    EXPECT_TRUE(admin::deleteFileIfPresent(path));
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_TRUE(admin::deleteFileIfPresent(path)) << "a file that is not there is gone";
    EXPECT_EQ(admin::fileSizeLow32(path), 0u);

    // A file of 4 GiB and 5 bytes (sparse) has the size 5.
    const std::string big = dir.file("big.bin");
    write(big, "");
    ASSERT_EQ(truncate(big.c_str(), (4ll << 30) + 5), 0);
    EXPECT_EQ(admin::fileSizeLow32(big), 5u);
}

TEST(PageFiles, FileDataIsEscapedHex) {
    TempDir dir("orv-page-files");
    const std::string path = dir.file("three.bin");
    write(path, std::string("\x00\x41\xff", 3));
    const std::string text = admin::readFileDataEscaped(path, {});
    EXPECT_EQ(text, "\\\\x00\\\\x41\\\\xff");
    EXPECT_EQ(text.size(), 15u);
    write(path, "");
    EXPECT_EQ(admin::readFileDataEscaped(path, {}), "");
    EXPECT_EQ(admin::readFileDataEscaped(dir.file("missing"), {}), "");
}

// The progress calls as a page sees them: one per slice of 655,350 bytes,
// each after a yield, never "100"; index * 100 taken in 64 bits.
TEST(PageFiles, FileDataProgressAndYields) {
    TempDir dir("orv-page-files");
    struct Case {
        size_t size;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        {1, {"0"}},
        {655350, {"0"}},
        {655351, {"0", "99"}},
        {1310701, {"0", "49", "99"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.size));
        write(path, std::string(c.size, 'z'));
        std::vector<std::string> calls;
        int yields = 0;
        admin::FileDataSteps steps;
        steps.yield = [&] {
            ++yields;
            calls.push_back("yield");
        };
        steps.progress = [&](const std::string& percent) {
            calls.push_back(percent);
            return true;
        };
        const std::string text = admin::readFileDataEscaped(path, steps);
        EXPECT_EQ(text.size(), c.size * 5);
        std::vector<std::string> expected;
        for (const std::string& p : c.progress) {
            expected.push_back("yield");
            expected.push_back(p);
        }
        EXPECT_EQ(calls, expected) << c.size;
    }

    // A failing progress call ends the calls, not the reading.
    const std::string path = dir.file("f1310701");
    int progressCalls = 0;
    admin::FileDataSteps failing;
    failing.progress = [&](const std::string&) {
        ++progressCalls;
        return false;
    };
    EXPECT_EQ(admin::readFileDataEscaped(path, failing).size(), 1310701u * 5);
    EXPECT_EQ(progressCalls, 1);

    // Past 43 MB index * 100 no longer fits 32 bits (in 32 bits the last
    // call would say "3"). Sparse, so cheap to make.
    const std::string large = dir.file("large.bin");
    write(large, "");
    ASSERT_EQ(truncate(large.c_str(), 45'000'000), 0);
    std::vector<std::string> percents;
    admin::FileDataSteps steps;
    steps.progress = [&](const std::string& p) {
        percents.push_back(p);
        return true;
    };
    EXPECT_EQ(admin::readFileDataEscaped(large, steps).size(), 225'000'000u);
    ASSERT_EQ(percents.size(), 69u);
    EXPECT_EQ(percents[34], "49");
    EXPECT_EQ(percents.back(), "99");
}

TEST(PageFiles, FileDataNeverMakesUpBytes) {
    TempDir dir("orv-page-files");
    const std::string path = dir.file("shrinks.bin");
    write(path, std::string(1000, 'a'));
    admin::FileDataSteps steps;
    // The file shrinks between its size and its reading.
    steps.beforeReading = [&](uint64_t textBytes) {
        EXPECT_EQ(textBytes, 5000u);
        ASSERT_EQ(truncate(path.c_str(), 10), 0);
    };
    std::string tenBytes;
    for (int i = 0; i < 10; ++i) tenBytes += "\\\\x61";
    EXPECT_EQ(admin::readFileDataEscaped(path, steps), tenBytes);
    // The budget may refuse the text before anything is read.
    steps.beforeReading = [](uint64_t) { throw std::length_error("too much"); };
    EXPECT_THROW(admin::readFileDataEscaped(path, steps), std::length_error);
    // A directory has a size but yields nothing.
    EXPECT_EQ(admin::readFileDataEscaped(dir.path, {}), "");
}

TEST(PageFiles, TextHelpers) {
    EXPECT_EQ(admin::removeCRLFAndTrim(" a\r\nb \n"), "ab");
    EXPECT_EQ(admin::removeCRLFAndTrim("\t x y \r"), "x y");
    EXPECT_EQ(admin::removeCRLFAndTrim("   "), "");

    EXPECT_EQ(admin::subStr("abcdef", 2, 3), "cde");
    EXPECT_EQ(admin::subStr("abc", 3, -1), "");
    EXPECT_EQ(admin::subStr("abc", 1, -1), "bc");
    EXPECT_EQ(admin::subStr("abc", 1, 100), "bc");
    for (int pos : {4, -1}) {
        try {
            admin::subStr("abc", pos, 1);
            ADD_FAILURE() << pos;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "basic_string::substr");
        }
    }
}

}  // namespace
