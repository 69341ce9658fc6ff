// What the conversion's stages share: the failure that carries the parent's words, the
// threads' names and priorities, and the decoding loop.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "compressor/ffmpeg.hpp"

namespace ferry {

// A failure with the words the parent shows after "Compressing failed: ".
class CompressError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The index would not fit in the room reserved for it (protocol.hpp).
class IndexWouldNotFit : public CompressError {
  public:
    using CompressError::CompressError;
};

[[noreturn]] inline void fail(const std::string& message) {
    throw CompressError(message);
}

inline void check(int code, const char* prefix) {
    if (code < 0) fail(prefix + av::errorText(code));
}

// The nice steps by which reading, decoding, scaling and the sound yield to the video
// encoder. The encoder sets the pace, and on a busy machine its many threads wait for one
// another: each delay to one of them delays the file, while the feeding side has pictures
// queued to spare. The steps never make a thread faster than the process was started.
inline constexpr int kFeedingYield = 4;

// Names the calling thread (at most 15 bytes) for profilers and `top -H`. Threads that a
// library starts take the name of the thread that starts them, so the decoder's and
// x264's threads are named by the threads that open them.
void nameThread(const char* name);

// The cores this process may run on: x264 counts them so (a process kept to some cores
// by its affinity gets threads for those alone), and the decoder's and scaler's threads
// are counted against the same.
int cores();

// Sends `packet` (null to drain) to `decoder` and hands every frame it gives to `take`,
// until the decoder wants more or `stopped` is set. A damaged packet or frame costs its
// picture or sound, not the whole file.
template <typename Take>
void decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame,
            const std::atomic<bool>& stopped, Take&& take) {
    int rc = avcodec_send_packet(decoder, packet);
    if (rc == AVERROR_INVALIDDATA) return;
    if (rc < 0 && rc != AVERROR_EOF) check(rc, "Read failed: ");
    while (true) {
        rc = avcodec_receive_frame(decoder, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc == AVERROR_INVALIDDATA) continue;
        check(rc, "Read failed: ");
        take(frame);
        av_frame_unref(frame);
        if (stopped) return;
    }
}

// Opens a decoder for `stream`, a video decoder with decoderThreads of them.
// Throws CompressError "Reader failed: …".
av::Codec openDecoder(AVStream* stream);

}  // namespace ferry
