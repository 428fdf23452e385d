// Any bytes through libFLAC and our decoder callbacks: the FLAC probe (with
// its measuring decode for streams of unknown length) and, when it accepts
// the file, the sample reader with its buffer and padding paths.
#include "audio/probe.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TrackInfo track = fuzz_track(data, size);
    try {
        // As in a run: lowered by one while probing, 1 while reading.
        flac_error_messages = 0;
        const int result = probe_flac(&track);
        flac_error_messages = 1;
        if (result == 0)
            read_whole_track(&track, data, size);
    } catch (const RunAborted&) {
    }
    return 0;
}
