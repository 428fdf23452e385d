#include "aob/mlp_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "common/messages.h"

struct MlpDecoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int channels = 0;
    ~MlpDecoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

void MlpDecoderDeleter::operator()(MlpDecoder* d) const
{
    delete d;
}

namespace {

std::string av_text(int rc)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return text;
}

}  // namespace

MlpDecoderPtr mlp_decoder_open()
{
    av_log_set_level(AV_LOG_QUIET);  // its faults come back as results
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MLP);
    if (!codec)
        fatal("libavcodec has no MLP decoder (Debian package libavcodec59)\n");
    MlpDecoderPtr d(new MlpDecoder);
    d->context = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->context || !d->frame || !d->packet)
        fatal("Out of memory for the MLP decoder\n");
    if (const int rc = avcodec_open2(d->context, codec, nullptr); rc < 0)
        fatal("The MLP decoder (libavcodec) cannot be opened: %s\n", av_text(rc).c_str());
    return d;
}

bool mlp_decode_unit(MlpDecoder* d, const uint8_t* unit, size_t size, std::vector<int32_t>* samples,
                     std::string* why)
{
    if (av_new_packet(d->packet, static_cast<int>(size)) < 0)
        fatal("Out of memory for the MLP decoder\n");
    std::copy(unit, unit + size, d->packet->data);
    const int sent = avcodec_send_packet(d->context, d->packet);
    av_packet_unref(d->packet);
    if (sent < 0) {
        *why = av_text(sent);
        return false;
    }
    for (;;) {
        const int rc = avcodec_receive_frame(d->context, d->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0) {
            *why = av_text(rc);
            return false;
        }
        const AVFrame* f = d->frame;
        d->channels = f->ch_layout.nb_channels;
        const size_t n = static_cast<size_t>(f->nb_samples) * static_cast<size_t>(d->channels);
        if (f->format == AV_SAMPLE_FMT_S32) {
            const int32_t* s = reinterpret_cast<const int32_t*>(f->data[0]);
            samples->insert(samples->end(), s, s + n);
        } else if (f->format == AV_SAMPLE_FMT_S16) {
            const int16_t* s = reinterpret_cast<const int16_t*>(f->data[0]);
            for (size_t i = 0; i < n; ++i)
                samples->push_back(static_cast<int32_t>(static_cast<uint32_t>(s[i]) << 16));
        } else {
            *why = "an unexpected sample format";
            av_frame_unref(d->frame);
            return false;
        }
        av_frame_unref(d->frame);
    }
}

int mlp_decoded_channels(const MlpDecoder* d)
{
    return d->channels;
}
