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

// A stream read back from its packs: the MLP bytes of each pack in (the
// audio bytes parse_pack finds in an MLP pack), decoded sample frames out,
// in the input's channel order. The video zone takes an MLP group's music
// so: mlp_reader_start_stream at each pack with a system header, then the
// packs' bytes, taking each track's frames in turn (numsamples of each; what
// a stream holds after its title's last track is the encoder's padding,
// dropped by the next start).
struct MlpStreamReader {
    MlpDecoderPtr decoder;
    std::vector<uint8_t> pending;  // bytes of an access unit not yet whole
    std::vector<int32_t> samples;  // decoded and not yet taken, from `taken` on
    size_t taken = 0;
};
void mlp_reader_start_stream(MlpStreamReader* r);
// Ends the run with an "ERR: " line when the decoder refuses a unit.
void mlp_reader_feed(MlpStreamReader* r, const uint8_t* bytes, size_t n);
// Frames of `channels` channels waiting to be taken.
size_t mlp_reader_frames(const MlpStreamReader* r, int channels);
// Takes `frames` of them (at most mlp_reader_frames) into `out`.
void mlp_reader_take(MlpStreamReader* r, int32_t* out, size_t frames, int channels);
