#include "audio/probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "audio/av_input.h"
#include "audio/convert.h"
#include "audio/file_kind.h"
#include "audio/track_reader.h"
#include "common/audio_codes.h"
#include "common/audio_format.h"
#include "common/bytes.h"
#include "common/messages.h"

namespace {

// Ends the run with "ERR: <file>: <reason>".
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse(const TrackInfo* track, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string reason(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(reason.data(), reason.size() + 1, fmt, ap);
    va_end(ap);
    fatal("%s: %s\n", track->filename, reason.c_str());
}

int64_t size_of(std::FILE* f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A four-character code as text, with anything unprintable shown as '?'.
std::string fourcc_text(const uint8_t* p)
{
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i)
        if (p[i] >= 0x20 && p[i] < 0x7F)
            s[static_cast<size_t>(i)] = static_cast<char>(p[i]);
    return s;
}

// Checks every accepted track passes, then the derived quantities.
void check_samplerate(const TrackInfo* track, const char* kind)
{
    if (!is_supported_samplerate(track->samplerate))
        refuse(track,
               "%s at a sample rate of %u Hz; DVD-Audio allows 44100, 48000, 88200, 96000, 176400 and 192000 Hz "
               "(--convert resamples it)",
               kind, static_cast<uint32_t>(track->samplerate));
}

// Depth, rate and channels together within DVD-Audio's limits.
void check_format_allowed(const TrackInfo* track, const char* kind)
{
    std::string why;
    if (!format_allowed(audio_format_of(*track), &why))
        refuse(track, "%s of %s (--convert lowers the rate)", kind, why.c_str());
}

// A rate or, for surround, a rate and depth that DVD-Audio does not hold.
bool needs_conversion(const TrackInfo* track)
{
    std::string why;
    return !is_supported_samplerate(track->samplerate) || !format_allowed(audio_format_of(*track), &why);
}

// The input's own layout as an LPCM assignment code.
uint8_t lpcm_assignment(const TrackInfo* track)
{
    return track->channels == 1 ? 0 : track->channels == 2 ? 1 : track->channelassignment;
}

// A track MLP is asked for: MLP when the encoder can code its layout (more
// than two channels only up to 96 kHz, as for LPCM; the data rate is
// measured while encoding), otherwise LPCM when LPCM can hold it.
void settle_mlp(TrackInfo* track, const char* kind)
{
    uint8_t code = 0;
    if (!mlp_assignment(lpcm_assignment(track), &code)) {
        std::string why;
        if (!format_allowed(audio_format_of(*track), &why))
            refuse(track, "%s in the layout %s, which MLP cannot code; as LPCM, %s", kind,
                   layout_name(lpcm_assignment(track)).c_str(), why.c_str());
        msg_info("%s: MLP cannot code the layout %s; the track stays LPCM\n", track->filename,
                 layout_name(lpcm_assignment(track)).c_str());
        track->coding = CODING_LPCM;
        return;
    }
    if (track->channels > 2 && track->samplerate > 96000)
        refuse(track, "%s of %s audio at %d Hz; more than 2 channels only at 44.1, 48, 88.2 and 96 kHz", kind,
               layout_name(lpcm_assignment(track)).c_str(), track->samplerate);
}

void accept_track(TrackInfo* track, const char* kind)
{
    check_samplerate(track, kind);
    if (track->coding == CODING_MLP)
        settle_mlp(track, kind);
    else
        check_format_allowed(track, kind);
    const int32_t framebytes = track->channels * (track->bitspersample / 8);
    if (track->numbytes < framebytes)
        refuse(track, "%s without audio (not one whole sample frame)", kind);
    // Far beyond any track's length (and beyond 64-bit tick arithmetic).
    if (track->numbytes / framebytes > INT64_MAX / 90000 / 2)
        refuse(track, "%s of %lld sample frames; a track can last at most 13 h 15 min 21 s", kind,
               static_cast<long long>(track->numbytes / framebytes));
    compute_track_params(track);
    // The navigation files hold a track's length as 32 bits of 90 kHz ticks.
    if (track->ptslength > int64_t{UINT32_MAX})
        refuse(track, "%s of %lld sample frames at %d Hz, %lld 90 kHz ticks long; a track can last at most %lld "
               "ticks (13 h 15 min 21 s)",
               kind, static_cast<long long>(track->numsamples), track->samplerate,
               static_cast<long long>(track->ptslength), static_cast<long long>(UINT32_MAX));
}

// The speakers of a track of three or more channels, from its channel mask
// (0: none, take the standard order for the channel count), as an
// assignment code; refuses a layout DVD-Audio has no code for, naming it.
void choose_layout(TrackInfo* track, const char* kind, uint32_t mask)
{
    if (track->channels <= 2) {
        track->channelassignment = track->channels == 2 ? 1 : 0;
        return;
    }
    static const char* const LAYOUTS =
        "DVD-Audio carries 1 to 6 channels as mono, stereo, 2.1, 3.0, L R S, 4.0, L R C S, 3.1, L R LFE S, 4.1, "
        "5.0, L R C LFE S or 5.1";
    const int channels = track->channels;
    unsigned speakers = default_speakers(channels);
    std::string unknown;
    if (mask != 0) {
        const bool known = speakers_from_mask(mask, &speakers, &unknown);
        const int named = __builtin_popcount(mask);
        if (named != channels)
            refuse(track, "%s with %d channels whose channel mask 0x%X names %d speakers (%s); %s", kind, channels,
                   mask, named, mask_speaker_names(mask).c_str(), LAYOUTS);
        if (!known)
            refuse(track, "%s with %d channels in the layout %s (channel mask 0x%X); DVD-Audio has no speaker for %s; "
                   "%s", kind, channels, mask_speaker_names(mask).c_str(), mask, unknown.c_str(), LAYOUTS);
    }
    uint8_t code = 0;
    if (channels > MAX_LPCM_CHANNELS || !assignment_for_speakers(speakers, &code)) {
        if (mask != 0)
            refuse(track, "%s with %d channels in the layout %s (channel mask 0x%X); %s", kind, channels,
                   mask_speaker_names(mask).c_str(), mask, LAYOUTS);
        refuse(track, "%s with %d channels; %s", kind, channels, LAYOUTS);
    }
    track->channelassignment = code;
}

const char* wav_format_name(uint16_t tag)
{
    switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE floating point";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MPEG layer 3";
    case 0x2000: return "AC-3";
    default: return "not PCM";
    }
}

// The fields of a "fmt " chunk that matter here.
struct WavFormat {
    uint16_t channels;
    uint32_t samplerate;
    uint16_t blockalign;
    uint16_t bitspersample;
    uint32_t channelmask;  // WAVE_FORMAT_EXTENSIBLE; 0 otherwise
    uint16_t tag;          // the format tag (the sub-format's, for WAVE_FORMAT_EXTENSIBLE)
};

// Reads and checks a "fmt " chunk body of `size` bytes at `offset`.
WavFormat read_fmt_chunk(const TrackInfo* track, std::FILE* f, int64_t offset, uint32_t size)
{
    // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID {000000xx-0000-0010-8000-00AA00389B71}
    // carries the format tag in its first two bytes.
    static const uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    uint8_t b[40];
    if (size < 16)
        refuse(track, "WAV file whose \"fmt \" chunk is %u bytes long (at least 16 expected)", size);
    const size_t want = size < sizeof b ? size : sizeof b;
    if (read_at(f, offset, b, want) < want)
        refuse(track, "WAV file cut short inside its \"fmt \" chunk");
    uint16_t tag = load_le16(b);
    if (tag == 0xFFFE) {
        if (want < 40)
            refuse(track, "WAV file whose extensible \"fmt \" chunk is %u bytes long (40 expected)", size);
        if (std::memcmp(b + 26, GUID_TAIL, sizeof GUID_TAIL) != 0)
            refuse(track, "WAV file whose samples are not PCM (unknown sub-format)");
        tag = load_le16(b + 24);
    }
    WavFormat fmt;
    fmt.tag = tag;
    fmt.channelmask = load_le16(b) == 0xFFFE ? load_le32(b + 20) : 0;
    fmt.channels = load_le16(b + 2);
    fmt.samplerate = load_le32(b + 4);
    fmt.blockalign = load_le16(b + 12);
    fmt.bitspersample = load_le16(b + 14);
    return fmt;
}

// Keeps flac_error_messages lowered by one while a file is probed as FLAC.
struct FlacMessagesLowered {
    FlacMessagesLowered() { --flac_error_messages; }
    ~FlacMessagesLowered() { ++flac_error_messages; }
    FlacMessagesLowered(const FlacMessagesLowered&) = delete;
    FlacMessagesLowered& operator=(const FlacMessagesLowered&) = delete;
};

// What the FLAC probe's callbacks share: the track, and the first decoded
// frame that does not match the stream's STREAMINFO.
struct FlacProbe {
    TrackInfo* track;
    std::string badframe;
    std::vector<uint8_t> head;  // the first decoded audio of 16-bit stereo, little-endian
};

constexpr size_t BITSTREAM_SCAN_BYTES = 1 << 16;

// Refuses PCM that carries a lossy bitstream (a DTS-CD, an AC-3 track
// passed through as PCM).
void refuse_bitstream(const TrackInfo* track, const uint8_t* pcm, size_t n)
{
    if (track->bitspersample != 16 || track->channels != 2)
        return;
    if (const char* codec = compressed_bitstream(pcm, n))
        refuse(track, "%s is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source", codec);
}

// No audio is kept: the sample frames of every decoded frame are added to
// numsamples (which measures a stream of unknown length).
FLAC__StreamDecoderWriteStatus probe_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* client_data)
{
    auto* probe = static_cast<FlacProbe*>(client_data);
    probe->badframe = flac_frame_mismatch(probe->track, frame->header);
    if (!probe->badframe.empty())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const TrackInfo* t = probe->track;
    if (t->bitspersample == 16 && t->channels == 2 && probe->head.size() < BITSTREAM_SCAN_BYTES &&
        frame->header.number.sample_number == probe->head.size() / 4) {
        const size_t at = probe->head.size();
        probe->head.resize(at + size_t{frame->header.blocksize} * 4);
        flac_interleave(probe->head.data() + at, 2, frame->header.blocksize, 2, buffer);
    }
    probe->track->numsamples += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void probe_metadata(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* metadata, void* client_data)
{
    flac_metadata_callback(decoder, metadata, static_cast<FlacProbe*>(client_data)->track);
}

void probe_error(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status, void* client_data)
{
    flac_error_callback(decoder, status, static_cast<FlacProbe*>(client_data)->track);
}

// A probe's result with its deferred refusal made.
int refuse_deferred(const TrackInfo* track, int rc, const std::string& deferred)
{
    if (rc == 2)
        refuse(track, "%s", deferred.c_str());
    return rc;
}

}  // namespace

int probe_wav(TrackInfo* track)
{
    std::string deferred;
    return refuse_deferred(track, probe_wav(track, &deferred), deferred);
}

// RIFF: "RIFF", size, "WAVE", then chunks of a 4-byte tag, a 32-bit
// little-endian size and a body padded to an even length. RF64 (and BW64)
// write 0xFFFFFFFF into the 32-bit sizes and keep the real ones in a "ds64"
// chunk: RIFF size, data size, sample count (64 bits each), then a table.
int probe_wav(TrackInfo* track, std::string* deferred)
{
    File f(std::fopen(track->filename, "rb"));
    if (!f)
        return 1;
    uint8_t riff[12];
    const size_t got = std::fread(riff, 1, sizeof riff, f.get());
    if (got < 4)
        return 1;
    const bool rf64 = tag_is(riff, "RF64") || tag_is(riff, "BW64");
    if (!rf64 && !tag_is(riff, "RIFF"))
        return 1;
    if (got < 12)
        refuse(track, "RIFF file cut short inside its header");
    if (!tag_is(riff + 8, "WAVE"))
        refuse(track, "RIFF file of form \"%s\", not WAVE audio; convert it to WAV or FLAC",
               fourcc_text(riff + 8).c_str());

    const int64_t filesize = size_of(f.get());
    int64_t pos = 12;
    bool havefmt = false;
    WavFormat fmt{};
    int64_t ds64datasize = -1;
    int64_t dataoffset = 0;
    int64_t datasize = 0;
    for (;;) {
        uint8_t header[8];
        if (read_at(f.get(), pos, header, sizeof header) < sizeof header)
            refuse(track, havefmt ? "WAV file without a \"data\" chunk" : "WAV file without a \"fmt \" chunk");
        const uint32_t size = load_le32(header + 4);
        const int64_t body = pos + 8;
        if (tag_is(header, "fmt ")) {
            fmt = read_fmt_chunk(track, f.get(), body, size);
            havefmt = true;
        } else if (rf64 && tag_is(header, "ds64")) {
            uint8_t ds64[28];
            if (size < sizeof ds64 || read_at(f.get(), body, ds64, sizeof ds64) < sizeof ds64)
                refuse(track, "RF64 file with a damaged \"ds64\" chunk");
            ds64datasize = static_cast<int64_t>(load_le64(ds64 + 8) & 0x7FFFFFFFFFFFFFFF);
        } else if (tag_is(header, "data")) {
            if (!havefmt)
                refuse(track, "WAV file whose \"data\" chunk comes before its \"fmt \" chunk");
            dataoffset = body;
            datasize = size;
            if (size == 0xFFFFFFFF) {
                if (rf64 && ds64datasize < 0)
                    refuse(track, "RF64 file without a \"ds64\" chunk");
                // Plain RIFF: a writer that could not go back to fill in
                // the size; the audio runs to the end of the file.
                datasize = rf64 ? ds64datasize : filesize - body;
            }
            break;
        }
        if (body + size > filesize)
            refuse(track, "WAV file whose \"%s\" chunk of %u bytes runs past the end of the file, before any "
                   "\"data\" chunk", fourcc_text(header).c_str(), size);
        pos = body + size + (size & 1);
    }
    // A size larger than the file holds: the audio ends with the file.
    if (datasize > filesize - dataoffset) {
        const int64_t held = filesize > dataoffset ? filesize - dataoffset : 0;
        msg_warn("%s: WAV \"data\" chunk states %lld bytes, the file holds %lld; the track ends with the file\n",
                 track->filename, static_cast<long long>(datasize), static_cast<long long>(held));
        datasize = held;
    }

    // Other sample formats are libavcodec's to read (or to name as lossy).
    char why[160];
    if (fmt.tag != 0x0001) {
        std::snprintf(why, sizeof why, "WAV file whose samples are not PCM (format 0x%04X, %s)", fmt.tag,
                      wav_format_name(fmt.tag));
        *deferred = why;
        return 2;
    }
    if (fmt.bitspersample != 16 && fmt.bitspersample != 24) {
        std::snprintf(why, sizeof why, "WAV file with %u bits per sample; only 16 and 24 bits can be authored",
                      fmt.bitspersample);
        *deferred = why;
        return 2;
    }
    if (fmt.channels == 0)
        refuse(track, "WAV file with 0 channels");
    if (fmt.blockalign != fmt.channels * (fmt.bitspersample / 8))
        refuse(track, "WAV file whose block alignment %u does not fit %u-bit samples in %u channels",
               fmt.blockalign, fmt.bitspersample, fmt.channels);

    if (fmt.bitspersample == 16 && fmt.channels == 2) {
        std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(datasize, BITSTREAM_SCAN_BYTES)));
        head.resize(read_at(f.get(), dataoffset, head.data(), head.size()));
        track->bitspersample = 16;
        track->channels = 2;
        refuse_bitstream(track, head.data(), head.size());
    }
    track->type = TRACK_WAV;
    track->what = rf64 ? "PCM in RF64" : "PCM in WAV";
    track->samplerate = static_cast<int32_t>(fmt.samplerate);
    track->bitspersample = fmt.bitspersample;
    track->channels = fmt.channels;
    choose_layout(track, "WAV file", fmt.channelmask);
    track->numbytes = datasize;
    track->dataoffset = dataoffset;
    track->databytes = datasize;
    if (track->convert && needs_conversion(track)) {
        *deferred = "WAV file that cannot be converted";
        return 2;
    }
    accept_track(track, "WAV file");
    return 0;
}

int probe_flac(TrackInfo* track)
{
    std::string deferred;
    return refuse_deferred(track, probe_flac(track, &deferred), deferred);
}

int probe_flac(TrackInfo* track, std::string* deferred)
{
    track->reader = nullptr;  // the error callback looks for an open track
    const FlacMarker marker = flac_marker(track->filename);
    if (marker == FlacMarker::ABSENT)
        return 1;  // nothing announces FLAC: libFLAC would only scan for frame sync
    FlacProbe probe{track, {}, {}};
    const FlacDecoder decoder =
        flac_decoder_open(track->filename, probe_write, probe_metadata, probe_error, &probe);
    if (!decoder)
        return 1;
    track->bitspersample = 0;
    track->channels = 0;
    track->samplerate = 0;
    track->numsamples = 0;
    track->channelmask = 0;
    // A STREAMINFO block always gives 4 to 32 bits per sample.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || track->bitspersample == 0) {
        if (flac_error_messages > 0)
            msg_error("Failed to read metadata from FLAC file\n");
        refuse(track, "FLAC file whose metadata cannot be read");
    }
    if (track->bitspersample != 16 && track->bitspersample != 24) {
        *deferred = "FLAC file with " + std::to_string(track->bitspersample) +
                    " bits per sample; only 16 and 24 bits can be authored";
        return 2;
    }
    choose_layout(track, "FLAC file", track->channelmask);
    if (track->convert && needs_conversion(track)) {
        *deferred = "FLAC file that cannot be converted";
        return 2;
    }
    check_samplerate(track, "FLAC file");
    // An encoder writing to a pipe leaves the length at 0 (unknown); one
    // reading a WAV stream from a pipe takes whatever its header claimed.
    // A stated length is trusted once its last sample is found. Every frame
    // decoded here (the first and the last, or all of them when the stream
    // is measured) must match STREAMINFO.
    const int64_t stated = track->numsamples;
    bool measure = stated == 0;
    if (!measure) {
        measure = !FLAC__stream_decoder_process_single(decoder.get()) ||
                  !FLAC__stream_decoder_seek_absolute(decoder.get(), static_cast<FLAC__uint64>(stated - 1));
        if (!probe.badframe.empty())
            refuse(track, "%s", probe.badframe.c_str());
        if (measure && !FLAC__stream_decoder_reset(decoder.get()))
            refuse(track, "FLAC file that cannot be decoded");
        track->numsamples = stated;
    }
    if (measure) {
        // Decode the whole stream once; probe_write counts its sample
        // frames.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()))
            refuse(track, "FLAC file that cannot be decoded");
        track->numsamples = 0;
        const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
        if (!probe.badframe.empty())
            refuse(track, "%s", probe.badframe.c_str());
        if (!decoded)
            refuse(track, "FLAC file that cannot be decoded");
        if (stated != 0 && track->numsamples != stated)
            msg_warn("%s: FLAC header states %lld samples, the stream holds %lld\n", track->filename,
                     static_cast<long long>(stated), static_cast<long long>(track->numsamples));
    }
    FLAC__stream_decoder_finish(decoder.get());
    refuse_bitstream(track, probe.head.data(), probe.head.size());

    track->type = TRACK_FLAC;
    track->what = "FLAC";
    track->numbytes = int64_t{track->channels} * track->numsamples * (track->bitspersample / 8);
    track->dataoffset = 0;
    track->databytes = track->numbytes;
    accept_track(track, "FLAC file");
    return 0;
}

int probe_av(TrackInfo* track)
{
    std::string error;
    const AvInputPtr in = av_input_open(track->filename, &error);
    if (!in) {
        if (!error.empty())
            refuse(track, "%s", error.c_str());
        return 1;
    }
    const AvFacts f = av_input_facts(in.get());
    if (f.kind == AvCodecKind::LOSSY)
        refuse(track, "%s is a lossy format; a DVD-Audio disc holds lossless audio: use the lossless source",
               f.codec.c_str());
    track->what = f.codec == f.container ? f.codec : f.codec + " in " + f.container;
    const std::string kind = f.pcm ? f.container + " file" : f.codec + " file";
    // The length comes from decoding the whole stream (done ahead on other
    // threads where it could be), unless a PCM container's data size gives
    // it; the word length from the decoded samples.
    AvMeasure m;
    if (!av_take_measure(track->filename, &m))
        m = av_measure(in.get());
    if (!m.error.empty())
        fatal("%s %s\n", track->filename, m.error.c_str());
    if (m.changeframe >= 0)
        refuse(track, "%s whose audio changes from %d channels at %d Hz to %d channels at %d Hz at sample frame %lld",
               kind.c_str(), m.channels, m.samplerate, m.changechannels, m.changerate,
               static_cast<long long>(m.changeframe));
    const int64_t frames = m.frames;
    const int32_t channels = m.channels;
    const int32_t rate = m.samplerate;
    if (m.samples == AvSamples::OTHER || frames == 0) {
        if (frames == 0)
            refuse(track, "%s without audio (not one whole sample frame)", kind.c_str());
        refuse(track, "%s whose samples cannot be authored", kind.c_str());
    }
    // What no DVD-Audio format holds is converted on request only: 32-bit and
    // floating-point samples to 24 bits (exactly when they hold 24-bit
    // values), 8-bit ones to 16 bits, other rates to the nearest of their
    // family, DSD to 88.2 kHz (176.4 kHz from DSD128 up in stereo).
    const char* depth = m.samples == AvSamples::S16 ? "16-bit" : m.samples == AvSamples::U8 ? "8-bit"
                        : m.samples == AvSamples::FLOAT ? (f.dsd ? "DSD" : "floating-point")
                        : m.samples == AvSamples::S32 && !m.fits24 ? "32-bit" : "24-bit";
    const int32_t bits = m.samples == AvSamples::S16 || m.samples == AvSamples::U8 ? 16 : 24;
    const bool exactdepth = m.samples == AvSamples::S16 || m.samples == AvSamples::S24 ||
                            (m.samples == AvSamples::S32 && m.fits24);
    bool lossless = exactdepth || m.samples == AvSamples::U8 || (m.samples == AvSamples::FLOAT && m.fits24 && !f.dsd);
    int32_t target = rate;
    if (f.dsd)
        target = rate >= 4 * 176400 && channels <= 2 ? 176400 : 88200;
    else if (!is_supported_samplerate(rate))
        target = nearest_dvd_rate(rate);
    track->type = TRACK_AV;
    track->bitspersample = bits;
    track->channels = channels;
    track->samplerate = target;
    choose_layout(track, kind.c_str(), channels == f.channels ? f.channelmask : 0);
    // Surround above DVD-Audio's limits keeps its word length and moves to
    // the highest rate of its family that fits.
    std::string why;
    while (!format_allowed(audio_format_of(*track), &why) && track->convert &&
           (track->samplerate == 176400 || track->samplerate == 192000 || track->samplerate == 88200 ||
            track->samplerate == 96000))
        track->samplerate /= 2;
    target = track->samplerate;
    const bool needed = !exactdepth || target != rate;
    if (needed && !track->convert) {
        if (target != rate && !f.dsd)
            refuse(track, "%s at a sample rate of %u Hz; DVD-Audio allows 44100, 48000, 88200, 96000, 176400 and "
                   "192000 Hz (--convert resamples it to %d Hz)", kind.c_str(), static_cast<uint32_t>(rate), target);
        if (m.samples == AvSamples::U8)
            refuse(track, "%s with 8-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 16-bit)",
                   kind.c_str());
        if (m.samples == AvSamples::FLOAT)
            refuse(track, "%s with %s samples; DVD-Audio holds 16- or 24-bit integer samples (--convert makes them "
                   "24-bit at %d Hz)", kind.c_str(), f.dsd ? "DSD (1-bit)" : "floating-point", target);
        refuse(track, "%s with 32-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 24-bit)",
               kind.c_str());
    }
    lossless = lossless && target == rate;
    track->numbytes = resampled_length(frames, rate, target) * channels * (bits / 8);
    track->dataoffset = 0;
    track->databytes = track->numbytes;
    track->sourcerate = needed ? rate : 0;
    track->sourceframes = needed ? frames : 0;
    track->dither = needed && !lossless;
    accept_track(track, kind.c_str());
    if (needed) {
        char text[160];
        // DSD is decoded at an eighth of its rate.
        std::snprintf(text, sizeof text, "converted from %s at %d Hz to %d-bit at %d Hz%s", depth,
                      f.dsd ? rate * 8 : rate, bits, target, lossless ? " (exactly)" : "");
        msg_warn("%s: %s\n", track->filename, text);
        track->what += std::string(", ") + text;
    }
    return 0;
}

int probe_raw(TrackInfo* track)
{
    File f(std::fopen(track->filename, "rb"));
    if (!f)
        return 1;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    track->type = TRACK_RAW;
    track->what = "headerless PCM";
    track->samplerate = 44100;
    track->bitspersample = 16;
    track->channels = 2;
    track->channelassignment = 1;
    track->numbytes = static_cast<int64_t>(st.st_size);
    track->dataoffset = 0;
    track->databytes = track->numbytes;
    accept_track(track, "headerless PCM file");
    msg_warn("%s: no WAV or FLAC header; read as headerless 16-bit stereo PCM at 44100 Hz\n", track->filename);
    return 0;
}

void compute_track_params(TrackInfo* track)
{
    // The input's format: an MLP track is read as the input holds it.
    const AudioFormat format =
        make_audio_format(track->bitspersample, track->channels, track->samplerate, lpcm_assignment(track));
    track->bytespersecond = bytes_per_second(format);
    const bool mlp = track->coding == CODING_MLP;

    switch (track->bitspersample) {
    case 16:
    case 20:
    case 24: track->sampleunitsize = mlp ? frame_bytes(format) : sample_unit_bytes(format); break;
    default: fatal("Unsupported samplerate: %d\n", track->bitspersample);
    }

    // One LPCM audio frame holds 40, 80 or 160 sample frames.
    if (const uint64_t access_unit = access_unit_bytes(format))
        track->bytesperframe = access_unit;

    const int32_t framebytes = track->channels * track->bitspersample / 8;
    track->numsamples = track->numbytes / framebytes;

    // 24-bit stereo and every format of two channel groups go in units of
    // two frames: an odd count gets one more, which the reader makes by
    // repeating the last frame. MLP takes any number of frames.
    const bool pairs =
        !mlp && ((track->bitspersample == 24 && track->channels == 2) || format.group2bitspersample != 0);
    if (pairs && track->numsamples % 2 != 0) {
        msg_warn("Padding file %s with 1 sample (%d bytes)\n", track->filename, framebytes);
        track->numsamples += 1;
        track->numbytes += framebytes;
    }

    track->ptslength = track->numsamples * 90000 / track->samplerate;
}

namespace {

// An MLP title must be longer than MLP_MIN_UNITS access units.
bool mlp_titles_long_enough(const TrackInfo* tracks, int n)
{
    bool ok = true;
    for (int t = 0; t < n;) {
        int end = t + 1;
        int64_t frames = tracks[t].numsamples;
        while (end < n && same_format(tracks[end - 1], tracks[end]))
            frames += tracks[end++].numsamples;
        const AudioFormat f = audio_format_of(tracks[t]);
        const int64_t unit = static_cast<int64_t>(access_unit_bytes(f)) / frame_bytes(f);
        if (f.coding == CODING_MLP && frames <= MLP_MIN_UNITS * unit) {
            msg_error("%s: a title of %lld sample frames is too short for MLP: the encoder needs more than %lld "
                      "(%lld access units, %.1f ms)\n", tracks[t].filename, static_cast<long long>(frames),
                      static_cast<long long>(MLP_MIN_UNITS * unit), static_cast<long long>(MLP_MIN_UNITS),
                      1000.0 * static_cast<double>(MLP_MIN_UNITS * unit) / tracks[t].samplerate);
            ok = false;
        }
        t = end;
    }
    return ok;
}

}  // namespace

void settle_group_coding(TrackTable* table)
{
    bool refused = false;
    for (int g = 0; g < table->ngroups; ++g) {
        TrackInfo* tracks = group_tracks(table, g);
        const int n = table->ntracks[g];
        if (!mlp_titles_long_enough(tracks, n))
            refused = true;
        const TrackInfo* lpcm = std::find_if(tracks, tracks + n, [](const TrackInfo& t) { return t.coding == CODING_LPCM; });
        if (lpcm == tracks + n || std::none_of(tracks, tracks + n, [](const TrackInfo& t) { return t.coding == CODING_MLP; }))
            continue;
        for (int t = 0; t < n; ++t) {
            TrackInfo* track = &tracks[t];
            if (track->coding != CODING_MLP)
                continue;
            track->coding = CODING_LPCM;
            std::string why;
            if (!format_allowed(audio_format_of(*track), &why)) {
                msg_error("%s: %s; it shares group %d with %s, which stays LPCM, and a group is either MLP or "
                          "LPCM\n", track->filename, why.c_str(), g + 1, lpcm->filename);
                refused = true;
                continue;
            }
            compute_track_params(track);
        }
        msg_info("Group %d is written as LPCM: %s is in a layout MLP cannot code\n", g + 1, lpcm->filename);
    }
    if (refused)
        throw RunAborted{};
}

void probe_track(TrackInfo* track)
{
    track->reader = nullptr;
    // Opening a FIFO waits for a writer, and a device need never end: only
    // regular files are read.
    if (const char* kind = special_file_kind(track->filename))
        refuse(track, "%s, not a regular file; give a WAV, FLAC or headerless PCM file", kind);
    {
        struct stat st;
        if (stat(track->filename, &st) != 0)
            fatal("Can not open %s: %s\n", track->filename, std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            fatal("Can not open %s: %s\n", track->filename, std::strerror(EISDIR));
        File f(std::fopen(track->filename, "rb"));
        if (!f)
            fatal("Can not open %s: %s\n", track->filename, std::strerror(errno));
    }
    std::string deferred;
    if (probe_wav(track, &deferred) == 0)
        return;
    if (deferred.empty()) {
        FlacMessagesLowered lowered;
        if (probe_flac(track, &deferred) == 0)
            return;
    }
    // What is not audio is named so before libavformat's demuxers are tried.
    const std::string notaudio = non_audio_kind(track->filename);
    if (!notaudio.empty())
        refuse(track, "%s", notaudio.c_str());
    if (probe_av(track) == 0)
        return;
    if (!deferred.empty())
        refuse(track, "%s", deferred.c_str());
    const std::string foreign = foreign_format(track->filename);
    if (!foreign.empty())
        refuse(track, "%s", foreign.c_str());
    if (probe_raw(track) == 0)
        return;
    fatal("Can not open %s: %s\n", track->filename, std::strerror(EIO));
}
