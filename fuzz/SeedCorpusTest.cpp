// The fuzz target's seeds, replayed through the same property under the
// native build's sanitizers, whether or not clang is there to fuzz.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/ParseHwidProperty.h"

namespace quorvel {
namespace {

TEST(ParseHwidSeedCorpus, EverySeedParsesConsistently) {
    const std::filesystem::path corpus = QUORVEL_FUZZ_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(ParseHwidIsConsistent(bytes)) << entry.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace quorvel
