#pragma once
// The seed of a test's random choices: ORV_TEST_SEED when it is given, to
// replay a failure, otherwise a fresh one. Tests print the seed they use.

#include <cstdlib>
#include <random>

namespace testseed {

inline unsigned get() {
    if (const char* given = std::getenv("ORV_TEST_SEED"); given && *given)
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

}  // namespace testseed
