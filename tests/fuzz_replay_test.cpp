// Every input the fuzzers found is kept under tests/fuzz/TARGET/ and replayed
// here through the target's own entry point, in every build (optimised and
// under the sanitizers), so that a fixed crash or hang cannot come back
// unnoticed. Each target also gets a few degenerate inputs of its own.

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#define CAPSULE_FUZZ_ENTRY(target) extern "C" int target##_one_input(const uint8_t* data, size_t size);
CAPSULE_FUZZ_ENTRY(fuzz_section_table)
CAPSULE_FUZZ_ENTRY(fuzz_frame_records)
CAPSULE_FUZZ_ENTRY(fuzz_rle_bmp)
CAPSULE_FUZZ_ENTRY(fuzz_ico)
CAPSULE_FUZZ_ENTRY(fuzz_jpeg)
CAPSULE_FUZZ_ENTRY(fuzz_sound)
CAPSULE_FUZZ_ENTRY(fuzz_verify)
CAPSULE_FUZZ_ENTRY(fuzz_printable)

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

constexpr Target kTargets[] = {
    {"fuzz_section_table", fuzz_section_table_one_input}, {"fuzz_frame_records", fuzz_frame_records_one_input},
    {"fuzz_rle_bmp", fuzz_rle_bmp_one_input},             {"fuzz_ico", fuzz_ico_one_input},
    {"fuzz_jpeg", fuzz_jpeg_one_input},                   {"fuzz_sound", fuzz_sound_one_input},
    {"fuzz_verify", fuzz_verify_one_input},               {"fuzz_printable", fuzz_printable_one_input},
};

TEST(FuzzReplay, KeptInputsAndDegenerateOnesEndCleanly) {
    const std::filesystem::path kept = std::filesystem::path(CAPSULE_SOURCE_DIR) / "tests" / "fuzz";
    size_t replayed = 0;
    for (const Target& t : kTargets) {
        for (const std::vector<uint8_t>& input :
             {std::vector<uint8_t>{}, std::vector<uint8_t>{0}, std::vector<uint8_t>(64, 0xFF),
              std::vector<uint8_t>(300, 0x00)})
            EXPECT_EQ(t.run(input.data(), input.size()), 0) << t.name;
        if (!std::filesystem::exists(kept / t.name)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(kept / t.name)) {
            const std::vector<uint8_t> input = ReadFile(entry.path().string());
            SCOPED_TRACE(std::string(t.name) + "/" + entry.path().filename().string());
            EXPECT_EQ(t.run(input.data(), input.size()), 0);
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 3u) << "the kept inputs were not found";
}

}  // namespace
}  // namespace capsule::testing
