// Decoding MLP access units through libavcodec's "mlp" decoder, for reading
// a set back: the units of one stream in order (the first with a major
// sync), interleaved 32-bit samples out, each sample in the upper 24 bits,
// channels in the input's order (the order of the channel mask bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MlpDecoder;
struct MlpDecoderDeleter {
    void operator()(MlpDecoder* d) const;
};
using MlpDecoderPtr = std::unique_ptr<MlpDecoder, MlpDecoderDeleter>;

// Ends the run with an "ERR: " line when libavcodec has no MLP decoder.
MlpDecoderPtr mlp_decoder_open();
// Decodes one access unit and appends its frames to `samples`; false with
// the decoder's reason in `why` when it refuses the unit.
bool mlp_decode_unit(MlpDecoder* d, const uint8_t* unit, size_t size, std::vector<int32_t>* samples,
                     std::string* why);
// The channels of what the decoder gave last (0 before any).
int mlp_decoded_channels(const MlpDecoder* d);
