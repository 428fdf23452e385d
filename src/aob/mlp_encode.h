// MLP encoding through libavcodec's "mlp" encoder: interleaved 32-bit
// samples (each sample in the upper 24 bits) in, one access unit per packet
// out. 16-bit input is given shifted up as well and comes out as 24-bit MLP.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct MlpEncoder;
struct MlpEncoderDeleter {
    void operator()(MlpEncoder* e) const;
};
using MlpEncoderPtr = std::unique_ptr<MlpEncoder, MlpEncoderDeleter>;

// An encoder for `channels` channels at `samplerate` whose speakers are
// those of the LPCM assignment code `lpcmcode` in the input's order (the
// order of the channel mask bits, which is also FFmpeg's: the layout is
// named to the encoder, never remixed). Ends the run with an "ERR: " line
// when libavcodec has no MLP encoder or refuses the format.
MlpEncoderPtr mlp_encoder_open(int channels, int samplerate, uint8_t lpcmcode);
// Sample frames of one access unit: every call of mlp_encoder_send but the
// last of a stream gives exactly this many.
int mlp_encoder_frame_size(const MlpEncoder* e);
// Sends `frames` interleaved frames; fewer than the frame size only for the
// stream's last call (the encoder pads that access unit with silence).
void mlp_encoder_send(MlpEncoder* e, const int32_t* samples, int frames);
// No more input: the remaining access units come out. Every unit ready
// before must have been taken (mlp_encoder_receive until false): the
// encoder's last units differ when the end comes while one waits.
void mlp_encoder_finish(MlpEncoder* e);
// The next access unit, when one is ready; false when the encoder waits for
// input (or, after mlp_encoder_finish, has given everything).
bool mlp_encoder_receive(MlpEncoder* e, std::vector<uint8_t>* unit);
