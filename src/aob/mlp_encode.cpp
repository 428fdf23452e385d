/*
 * Wraps one libavcodec MLP encoder behind open, send, finish and receive. Opening fixes the format
 * in the codec context and copies it to the one reusable frame; each send then fills that frame
 * with interleaved samples, and receive copies finished packets out. Errors end in fatal, so
 * callers get no error codes.
 */
#include "aob/mlp_encode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cstring>

#include "aob/mlp_codec.h"
#include "common/audio_format.h"
#include "common/messages.h"

struct MlpEncoder {
    CodecParts parts;
    int channels = 0;
};

void MlpEncoderDeleter::operator()(MlpEncoder* e) const
{
    delete e;
}

namespace {

uint64_t speaker_mask(Speaker s)
{
    switch (s) {
    case SPK_L: return AV_CH_FRONT_LEFT;
    case SPK_R: return AV_CH_FRONT_RIGHT;
    case SPK_C: return AV_CH_FRONT_CENTER;
    case SPK_LFE: return AV_CH_LOW_FREQUENCY;
    case SPK_LS: return AV_CH_BACK_LEFT;  // the encoder takes the surround pair as the back pair
    case SPK_RS: return AV_CH_BACK_RIGHT;
    case SPK_S: return AV_CH_BACK_CENTER;
    default: return 0;
    }
}

[[noreturn]] void refused(const char* what, int rc)
{
    fatal("The MLP encoder (libavcodec) %s: %s\n", what, codec_error_text(rc).c_str());
}

}  // namespace

MlpEncoderPtr mlp_encoder_open(int channels, int samplerate, uint8_t lpcmcode)
{
    // The encoder warns of its own experimental state on every stream.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MLP);
    if (!codec)
        fatal("libavcodec has no MLP encoder (Debian package libavcodec59)\n");
    MlpEncoderPtr e(new MlpEncoder);
    e->channels = channels;
    codec_parts_alloc(&e->parts, codec);
    // The mask holds a set, not an order: left (1) and right (2) give 3 whichever comes first.
    uint64_t mask = 0;
    for (int i = 0; i < channels; ++i)
        mask |= speaker_mask(input_speaker(lpcmcode, i));
    AVCodecContext* c = e->parts.context;
    av_channel_layout_from_mask(&c->ch_layout, mask);
    c->sample_rate = samplerate;
    c->sample_fmt = AV_SAMPLE_FMT_S32;
    c->bits_per_raw_sample = 24;
    // avcodec_open2 refuses an encoder marked experimental unless the context allows it.
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (const int rc = avcodec_open2(c, codec, nullptr); rc < 0)
        refused("does not take this format", rc);
    // av_frame_get_buffer sizes its buffer from the frame's own format, layout and nb_samples, so
    // these must be set before the first send.
    e->parts.frame->format = AV_SAMPLE_FMT_S32;
    e->parts.frame->sample_rate = samplerate;
    if (av_channel_layout_copy(&e->parts.frame->ch_layout, &c->ch_layout) < 0)
        fatal("Out of memory for the MLP encoder\n");
    return e;
}

int mlp_encoder_frame_size(const MlpEncoder* e)
{
    // Set by avcodec_open2 from the sample rate.
    return e->parts.context->frame_size;
}

void mlp_encoder_send(MlpEncoder* e, const int32_t* samples, int frames)
{
    AVFrame* f = e->parts.frame;
    f->nb_samples = frames;
    if (const int rc = av_frame_get_buffer(f, 0); rc < 0)
        refused("has no room for a frame", rc);
    // Packed samples all lie in plane 0, 4 bytes each: 40 frames of 6 channels copy 960 bytes.
    std::memcpy(f->data[0], samples, static_cast<size_t>(frames) * static_cast<size_t>(e->channels) * 4);
    const int rc = avcodec_send_frame(e->parts.context, f);
    // Unref releases the buffer and also resets the frame's fields, so the format is put back for
    // the next send.
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_S32;
    f->sample_rate = e->parts.context->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &e->parts.context->ch_layout);
    if (rc < 0)
        refused("failed", rc);
}

void mlp_encoder_finish(MlpEncoder* e)
{
    // A null frame starts draining; the encoder accepts no frames after it.
    if (const int rc = avcodec_send_frame(e->parts.context, nullptr); rc < 0)
        refused("failed", rc);
}

bool mlp_encoder_receive(MlpEncoder* e, std::vector<uint8_t>* unit)
{
    const int rc = avcodec_receive_packet(e->parts.context, e->parts.packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return false;
    if (rc < 0)
        refused("failed", rc);
    // Copied, replacing what `unit` held, because the unref below releases the packet's data.
    unit->assign(e->parts.packet->data, e->parts.packet->data + e->parts.packet->size);
    av_packet_unref(e->parts.packet);
    return true;
}
