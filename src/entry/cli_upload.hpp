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
// label, and " N%" in steps of 10 when there is a fraction), then "Done".
void uploadCommand(Cloud& cloud, const std::vector<std::string>& arguments, std::ostream& out);

// "1,,3,x" -> 1, 3: empty pieces and pieces that are not base-10 integers are dropped, and
// so are numbers beyond a stream number's range, which name no stream.
std::vector<int> angleList(const std::string& text);

// One progress line: the label, plus " " + (fraction × 10, truncated, × 10) + "%".
std::string progressLine(const std::string& label, std::optional<double> fraction);

}  // namespace ferry
