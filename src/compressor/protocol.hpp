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

// An optional fifth argument: room for the index is reserved at the start of the file
// (after the file type, the index then a `free` box filling the rest of the room), so
// that every byte the child writes is final as it is written but for that room and the
// media data's size field just after it, which the end fills in. A parent can then send
// the file while it grows. Without it the index is written at the end and moved to the
// front, and the file is final only once the child has ended.
inline constexpr std::string_view kReserveIndexArgument = "--reserve-index";

// The most room the child reserves: what changes at the end then lies within the first
// 48 MiB part of an upload. A longer source ends with kCompressIndexWouldNotFit at once.
inline constexpr long long kMaxIndexReserve = 40LL * 1024 * 1024;

// Exit statuses. A child ended by a signal has none of its own: the parent takes that for
// a stop.
inline constexpr int kCompressFinished = 0;  // the output file is finished
inline constexpr int kCompressFailed = 1;    // after one line of words on standard error
// With kReserveIndexArgument only: the index would not fit in the room that can be
// reserved for it, found before anything is written or at the end. One line of words on
// standard error and no output file, as after a failure; compressing again without the
// argument makes the file.
inline constexpr int kCompressIndexWouldNotFit = 3;

// Test hooks, read by the child alone (the parent passes them through). Neither changes
// the bytes of a finished file but for the size of the reserved room.
//
// The room to reserve, in bytes, instead of the child's own reckoning: a room too small
// for the index gives kCompressIndexWouldNotFit.
inline constexpr const char* kIndexReserveVariable = "GAME_FERRY_COMPRESS_INDEX_RESERVE";
// "<bytes>:<path>": once more than <bytes> of the output are in the file, the child stops
// writing until a file at <path> exists, so that a test can look at a file still growing.
inline constexpr const char* kPauseVariable = "GAME_FERRY_COMPRESS_PAUSE";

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
