// The source as the conversion reads it: the file, its demuxer, the video track and the
// sound track used, and what the other stages take from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compressor/ffmpeg.hpp"
#include "compressor/settings.hpp"
#include "platform/files.hpp"

namespace ferry {

// The source as FFmpeg reads it: through a descriptor opened the way every reader of the
// program opens a file (without blocking, a regular file checked on the descriptor), so a
// FIFO or device swapped in for the video is refused instead of waited on, and what is
// read is what was checked. Seeks past the end are allowed, as on any file: reading there
// gives the end of the file.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `path`; throws CompressError "Couldn't read the video: <reason>".
    AVIOContext* open(const std::string& path);

  private:
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    FileHandle file_;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
};

// The opened source. Its first video track that is not a cover picture is the picture,
// its first sound track (if any) the sound; every other track is discarded unread.
class Source {
  public:
    // Opens and probes `path`. Throws CompressError "Couldn't read the video: …" or
    // "No video track".
    explicit Source(const std::string& path);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    AVFormatContext* input() const { return input_.get(); }
    AVStream* video() const { return video_; }
    AVStream* sound() const { return sound_; }  // null when there is none
    // The length in seconds (0 when unknown) and the start of the presentation times.
    double duration() const { return duration_; }
    double startSeconds() const { return startSeconds_; }
    // The output picture's size, never {0, 0}, and the nominal frame rate.
    PictureSize size() const { return size_; }
    AVRational frameRate() const { return frameRate_; }
    const std::optional<std::vector<std::uint8_t>>& rotation() const { return rotation_; }

    // What the source says of its length, for the room the index needs: the pictures its
    // video track counts or its length at the frame rate gives, whichever is more; and
    // how long its sound lasts (its own length or the container's, whichever is longer;
    // 0 without sound).
    std::int64_t statedPictures() const;
    double statedSoundSeconds() const;

    // A copy cut short (from a card, a drive, or truncated while it is read) keeps an
    // index that states the whole length, and its data simply ends: the demuxer takes that
    // for the normal end. Where the pictures end (`pictureEnd`, the presentation time after
    // the last picture in the video track's time base), against the video track's stated
    // length (the container's when the track states none), tells the two apart. Throws
    // CompressError with incompleteVideo's words when the source ended early.
    void checkWhole(std::optional<std::int64_t> pictureEnd) const;

  private:
    InputFile file_;  // outlives input_, which reads through it
    av::Input input_;
    AVStream* video_ = nullptr;
    AVStream* sound_ = nullptr;
    double duration_ = 0;
    double startSeconds_ = 0;
    PictureSize size_;
    AVRational frameRate_{25, 1};
    std::optional<std::vector<std::uint8_t>> rotation_;
};

}  // namespace ferry
