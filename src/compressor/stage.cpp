/*
 * Helpers for the stages' threads and decoders: naming a thread, counting usable cores and opening
 * a decoder, whose video thread count comes from that core count.
 */
#include "compressor/stage.hpp"

#include <new>
#include <thread>

#include <pthread.h>
#ifdef __linux__
#include <sched.h>
#endif

#include "compressor/settings.hpp"

namespace ferry {

void nameThread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

int cores() {
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Falls through to hardware_concurrency when the affinity can't be read; that may answer 0 for
    // unknown, which becomes 1.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

av::Codec openDecoder(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        fail(std::string("Reader failed: no decoder for ") +
             avcodec_get_name(stream->codecpar->codec_id));
    }
    av::Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "Reader failed: ");
    // The stream's parameters carry no time base, so the decoder learns here what unit its
    // packets' timestamps are in.
    decoder->pkt_timebase = stream->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Set before avcodec_open2, which starts the decoder's threads.
        decoder->thread_count =
            decoderThreads(stream->codecpar->width, stream->codecpar->height, cores());
    }
    check(avcodec_open2(decoder.get(), codec, nullptr), "Reader failed: ");
    return decoder;
}

}  // namespace ferry
