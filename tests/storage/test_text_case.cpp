#include "storage/text_case.hpp"

#include <gtest/gtest.h>
#include <string>

namespace halvex {
namespace {

struct CaseCase {
    std::string text;
    std::string lower;
};

class UnicodeLower : public ::testing::TestWithParam<CaseCase> {};

TEST_P(UnicodeLower, LowersEveryCasedLetterAndKeepsTheRest) {
    EXPECT_EQ(unicode_lower(GetParam().text), GetParam().lower);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeLower,
    ::testing::Values(CaseCase{"LAUNCH_CLIENT pid=7", "launch_client pid=7"},
                      // Vietnamese capitals, precomposed, with one and two marks.
                      CaseCase{"ỄƯĐ", "ễưđ"}, CaseCase{"NGUYỄN VĂN ĐẠT", "nguyễn văn đạt"},
                      CaseCase{"Đã đóng ỨNG DỤNG", "đã đóng ứng dụng"},
                      // Other scripts and letter-like forms.
                      CaseCase{"ΣΟΦΊΑ Привет ԱԲ", "σοφία привет աբ"},
                      CaseCase{"ǅ Ⅻ Ⓐ Ｚ", "ǆ ⅻ ⓐ ｚ"},
                      // No case, or not UTF-8: unchanged, byte for byte.
                      CaseCase{"日本 ✓ 123", "日本 ✓ 123"}, CaseCase{"A\xff\xc3Z", "a\xff\xc3z"},
                      CaseCase{"\xc0\x81X", "\xc0\x81x"}));

} // namespace
} // namespace halvex
