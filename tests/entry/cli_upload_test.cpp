// The upload command's own parsing and progress text.
#include "entry/cli_upload.hpp"

#include "entry/cli_package.hpp"

#include <gtest/gtest.h>

#include <limits>

using Angles = std::vector<int>;

// The text is cut at commas, and a piece counts if all of it is a base-ten int. " 1,2 " gives
// nothing because both pieces carry a space, while "07" gives 7. Repeats and order are kept.
TEST(AngleList, KeepsTheBaseTenNumbersInOrder) {
    struct Case {
        const char* text;
        Angles angles;
    } cases[] = {
        {"1,,3,x", {1, 3}},
        {"3,1", {3, 1}},
        {"", {}},
        {",,", {}},
        {"2,2", {2, 2}},
        {" 1,2 ", {}},
        {"1.5,0x2,07,-1", {7, -1}},
        {"+4,++4,4+", {4}},
        {"99999999999999999999,5", {5}},
        // 2^32 + 1 would be stream 1 if it were cut to 32 bits: it names no stream.
        {"4294967297,2147483648,-2147483649,2147483647", {2147483647}},
    };
    for (const auto& c : cases) EXPECT_EQ(ferry::angleList(c.text), c.angles) << c.text;
}

// Tenths are cut down, not rounded: 0.19 shows 10% and 0.999 shows 90%. The rows 0.3 and 0.7 catch
// a division by 0.1, since 0.3 / 0.1 comes out just below 3 as a double and would show 20%. A
// missing fraction or NaN leaves the label alone.
TEST(ProgressLine, ShowsTheFractionInStepsOfTen) {
    struct Case {
        std::optional<double> fraction;
        const char* line;
    } cases[] = {
        {std::nullopt, "Uploading Angle 1"},
        {0.07, "Uploading Angle 1 0%"},
        {0.12, "Uploading Angle 1 10%"},
        {0.19, "Uploading Angle 1 10%"},
        {1.0 / 3, "Uploading Angle 1 30%"},
        {2.0 / 3, "Uploading Angle 1 60%"},
        {0.3, "Uploading Angle 1 30%"},
        {0.7, "Uploading Angle 1 70%"},
        {0.999, "Uploading Angle 1 90%"},
        {1.0, "Uploading Angle 1 100%"},
        {std::numeric_limits<double>::quiet_NaN(), "Uploading Angle 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ferry::progressLine("Uploading Angle 1", c.fraction), c.line)
            << (c.fraction ? *c.fraction : -1);
    }
}

// A kilobyte is 1000 bytes here, so "500" gives 500'000. Unset, empty and "0" all give 0, but a
// sign, a space, a suffix or an overflow throws instead of falling back to 0.
TEST(UploadLimitFrom, ReadsKilobytesASecondAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;  // nothing: refused
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"500", 500'000},
        {"1000", 1'000'000},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5k", std::nullopt},
        {" 5", std::nullopt},
        {"1.5", std::nullopt},
        {"fast", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so the unset row gets a printable
        // name.
        const std::string name = c.text ? c.text : "(unset)";
        if (c.bytes) {
            EXPECT_EQ(ferry::uploadLimitFrom(c.text), *c.bytes) << name;
        } else {
            EXPECT_THROW(ferry::uploadLimitFrom(c.text), ferry::UsageError) << name;
        }
    }
}
