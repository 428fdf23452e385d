// Any bytes through the whole probing sequence (WAV, FLAC, libavformat and
// libavcodec, headerless PCM) and, when a probe accepts them, through the
// sample reader to the end.
#include "audio/probe.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TrackInfo track = fuzz_track(data, size);
    try {
        flac_error_messages = 1;
        probe_track(&track);
        read_whole_track(&track, data, size);
    } catch (const RunAborted&) {
    }
    return 0;
}
