// What the upload pipeline and the compressor child share: how the child is asked, what
// it prints, how it ends and the words it uses for a source that ends early. The child
// includes nothing else of the parent, and the parent nothing else of the child (but the
// program's entry, which runs it).
//
// The parent starts this program's own executable with "--compress <input> <output>
// <kbps>". The child prints only progress lines on standard output, and on failure one
// line of words on standard error; its exit status says how it ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferry {

// The first argument that makes the program the compressor child.
inline constexpr std::string_view kCompressArgument = "--compress";

// Exit statuses. A child ended by a signal has none of its own: the parent takes that for
// a stop.
inline constexpr int kCompressFinished = 0;  // the output file is finished
inline constexpr int kCompressFailed = 1;    // after one line of words on standard error

// A progress line: the whole percentage followed by "%" and a line feed ("42%\n"), printed
// when the percentage changes and flushed at once.
std::string progressLine(int percent);

// The last "(\d+)%" in a chunk of the child's output as a fraction (capped at 1). A line
// split across two chunks may briefly read as a smaller value.
std::optional<double> progressIn(std::string_view chunk);

// How far, in seconds, a video's end may fall short of the length its index states, or a
// compression's length differ from its source's: a frame or two, the rounding of a
// container's timestamps and a sound track that outlasts the picture a little all stay
// well inside it; a copy cut short does not.
inline constexpr double kLengthTolerance = 2.0;

// "1:16", "3:50", "1:02:03": whole seconds (cut), with hours only when there are any; a
// time below 0 or not a number is "0:00".
std::string clockText(double seconds);

// The compressor's words for a source whose pictures end at `endsAt` seconds when its
// index says it lasts `length`: "The video ends at 1:16 of 3:50: the file is incomplete."
// when it ends more than kLengthTolerance short, nothing otherwise (and for lengths that
// are not positive finite numbers, which promise nothing).
std::optional<std::string> incompleteVideo(double endsAt, double length);

}  // namespace ferry
