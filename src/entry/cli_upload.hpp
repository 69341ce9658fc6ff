// The upload command: one game through the whole pipeline, with progress lines.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"

namespace ferry {

// upload <team> <pkg> <kind> <angles> [date] [full]: prints each new progress line (the
// label, and " N%" in steps of 10 when there is a fraction), then "Done". The angles' files
// are compressed and uploaded side by side, so two files' lines may alternate; a line that
// repeats the last one of its step is left out. FERRY_UPLOAD_LIMIT, when set, limits each
// part upload to that many KB/s (1 KB = 1000 bytes).
void uploadCommand(Cloud& cloud, const std::vector<std::string>& arguments, std::ostream& out);

// FERRY_UPLOAD_LIMIT's value in bytes a second: nothing or "" or "0" is no limit, a base-10
// number of KB/s otherwise; anything else throws UsageError with the user's words.
std::uint64_t uploadLimitFrom(const char* text);

// "1,,3,x" -> 1, 3: empty pieces and pieces that are not base-10 integers are dropped, and
// so are numbers beyond a stream number's range, which name no stream.
std::vector<int> angleList(const std::string& text);

// One progress line: the label, plus " " + (fraction × 10, truncated, × 10) + "%".
std::string progressLine(const std::string& label, std::optional<double> fraction);

}  // namespace ferry
