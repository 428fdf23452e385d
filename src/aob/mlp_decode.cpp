/*
 * Decodes an MLP byte stream into interleaved 32-bit samples through libavcodec. mlp_reader_feed
 * cuts the bytes into access units by the length each carries, passes complete ones to
 * mlp_decode_unit and keeps an incomplete rest in `pending`. mlp_reader_take advances `taken` over
 * the samples handed out, and the next feed drops them.
 */
#include "aob/mlp_decode.h"

extern "C" {
#include <libavutil/log.h>
}

#include "aob/mlp_codec.h"
#include "common/messages.h"

struct MlpDecoder {
    CodecParts parts;
    int channels = 0;
};

void MlpDecoderDeleter::operator()(MlpDecoder* d) const
{
    delete d;
}

MlpDecoderPtr mlp_decoder_open()
{
    av_log_set_level(AV_LOG_QUIET);  // its faults come back as results
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MLP);
    if (!codec)
        fatal("libavcodec has no MLP decoder (Debian package libavcodec59)\n");
    MlpDecoderPtr d(new MlpDecoder);
    codec_parts_alloc(&d->parts, codec);
    if (const int rc = avcodec_open2(d->parts.context, codec, nullptr); rc < 0)
        fatal("The MLP decoder (libavcodec) cannot be opened: %s\n", codec_error_text(rc).c_str());
    return d;
}

bool mlp_decode_unit(MlpDecoder* d, const uint8_t* unit, size_t size, std::vector<int32_t>* samples,
                     std::string* why)
{
    // Allocates the padding libavcodec requires behind the data, which the caller's buffer need
    // not have.
    if (av_new_packet(d->parts.packet, static_cast<int>(size)) < 0)
        fatal("Out of memory for the MLP decoder\n");
    std::copy(unit, unit + size, d->parts.packet->data);
    const int sent = avcodec_send_packet(d->parts.context, d->parts.packet);
    // Released before the result is looked at, so that both outcomes leave the packet empty for
    // the next unit.
    av_packet_unref(d->parts.packet);
    if (sent < 0) {
        *why = codec_error_text(sent);
        return false;
    }
    for (;;) {
        const int rc = avcodec_receive_frame(d->parts.context, d->parts.frame);
        // EAGAIN means the decoder wants another unit. That counts as success, even when this unit
        // produced no samples.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0) {
            *why = codec_error_text(rc);
            return false;
        }
        const AVFrame* f = d->parts.frame;
        d->channels = f->ch_layout.nb_channels;
        const size_t n = static_cast<size_t>(f->nb_samples) * static_cast<size_t>(d->channels);
        if (f->format == AV_SAMPLE_FMT_S32) {
            const int32_t* s = reinterpret_cast<const int32_t*>(f->data[0]);
            samples->insert(samples->end(), s, s + n);
        } else if (f->format == AV_SAMPLE_FMT_S16) {
            const int16_t* s = reinterpret_cast<const int16_t*>(f->data[0]);
            // Moves 16-bit samples to the top half, so both formats share one scale: 0x1234
            // becomes 0x12340000. The unsigned type keeps the shift defined for negative samples.
            for (size_t i = 0; i < n; ++i)
                samples->push_back(static_cast<int32_t>(static_cast<uint32_t>(s[i]) << 16));
        } else {
            *why = "an unexpected sample format";
            av_frame_unref(d->parts.frame);
            return false;
        }
        av_frame_unref(d->parts.frame);
    }
}

int mlp_decoded_channels(const MlpDecoder* d)
{
    return d->channels;
}

// A fresh decoder and empty buffers keep anything of the previous stream out of the new one.
void mlp_reader_start_stream(MlpStreamReader* r)
{
    r->decoder = mlp_decoder_open();
    r->pending.clear();
    r->samples.clear();
    r->taken = 0;
}

void mlp_reader_feed(MlpStreamReader* r, const uint8_t* bytes, size_t n)
{
    if (!r->decoder)
        mlp_reader_start_stream(r);
    r->samples.erase(r->samples.begin(), r->samples.begin() + static_cast<std::ptrdiff_t>(r->taken));
    r->taken = 0;
    r->pending.insert(r->pending.end(), bytes, bytes + n);
    size_t at = 0;
    while (r->pending.size() - at >= 4) {
        // The low 12 bits count 2-byte words: F0 20 gives 0x020 = 32 words, or 64 bytes.
        const size_t length = size_t{static_cast<uint16_t>(((r->pending[at] << 8) | r->pending[at + 1]) & 0x0FFF)} * 2;
        // A length of 0 would never advance `at`, and the loop would not end.
        if (length < 4)
            fatal("An MLP access unit of %zu bytes can not be read back\n", length);
        if (r->pending.size() - at < length)
            break;
        std::string why;
        if (!mlp_decode_unit(r->decoder.get(), r->pending.data() + at, length, &r->samples, &why))
            fatal("An MLP access unit can not be decoded back: %s\n", why.c_str());
        at += length;
    }
    r->pending.erase(r->pending.begin(), r->pending.begin() + static_cast<std::ptrdiff_t>(at));
}

size_t mlp_reader_frames(const MlpStreamReader* r, int channels)
{
    return (r->samples.size() - r->taken) / static_cast<size_t>(channels);
}

// The caller must not ask for more than mlp_reader_frames reports, since the copy has no bounds
// check of its own.
void mlp_reader_take(MlpStreamReader* r, int32_t* out, size_t frames, int channels)
{
    const size_t n = frames * static_cast<size_t>(channels);
    std::copy(r->samples.begin() + static_cast<std::ptrdiff_t>(r->taken),
              r->samples.begin() + static_cast<std::ptrdiff_t>(r->taken + n), out);
    r->taken += n;
}
