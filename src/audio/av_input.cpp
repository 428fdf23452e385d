/*
 * Opens an audio file by its content through libavformat and hands out its decoded samples frame
 * by frame, or measures the whole stream. av_input_open fills the facts and, for a lossless codec,
 * sets up a decoder; av_input_next then puts one decoded frame at a time into the input, and the
 * av_frame functions read that current frame. A WavPack hybrid file with its correction file goes
 * through libwavpack instead, into the same frame, so the readers need not know the difference.
 * Measurements can be made ahead on several threads and wait in a mutex-guarded map until
 * av_take_measure removes them.
 */
#include "audio/av_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <wavpack/wavpack.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The size to start with; libavformat may swap the buffer for another while it probes, so the
// destructor of AvInput frees whatever the context holds by then.
constexpr int IO_BUFFER_BYTES = 1 << 16;

// Decoder threads for an input opened without a thread count of its own, and the total that
// av_measure_ahead shares out. Atomic because inputs may be opened on several threads.
std::atomic<int> decoder_jobs{1};

std::string av_error_text(int code)
{
    // av_strerror fills in a generic text even for a code it does not know, so the result can go
    // into a message without a check.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// libav's own log lines would mix with the run's messages: every failure
// is reported from here, once, as an "ERR: " line.
void quiet_libav()
{
    // av_measure_ahead opens inputs on several threads at once, hence call_once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Codecs whose decoded samples are the encoded ones. DTS counts only with
// its lossless layer (checked apart); PCM of a logarithmic or ADPCM kind is
// not on the list.
bool codec_on_lossless_list(AVCodecID id)
{
    // A codec missing here makes av_input_open report LOSSY, and then no decoder is opened.
    // Floating-point PCM and DSD are on the list although they are not integer samples;
    // av_frame_samples sorts out the sample type later.
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE: case AV_CODEC_ID_PCM_S8: case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE: case AV_CODEC_ID_PCM_U24BE: case AV_CODEC_ID_PCM_S24DAUD:
    case AV_CODEC_ID_PCM_S16LE_PLANAR: case AV_CODEC_ID_PCM_DVD: case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_BLURAY: case AV_CODEC_ID_PCM_S8_PLANAR: case AV_CODEC_ID_PCM_S24LE_PLANAR:
    case AV_CODEC_ID_PCM_S32LE_PLANAR: case AV_CODEC_ID_PCM_S16BE_PLANAR: case AV_CODEC_ID_PCM_S64LE:
    case AV_CODEC_ID_PCM_S64BE: case AV_CODEC_ID_PCM_F16LE: case AV_CODEC_ID_PCM_F24LE:
    case AV_CODEC_ID_ALAC: case AV_CODEC_ID_WAVPACK: case AV_CODEC_ID_APE: case AV_CODEC_ID_TTA:
    case AV_CODEC_ID_TAK: case AV_CODEC_ID_FLAC: case AV_CODEC_ID_TRUEHD: case AV_CODEC_ID_MLP:
    case AV_CODEC_ID_SHORTEN: case AV_CODEC_ID_DSD_LSBF: case AV_CODEC_ID_DSD_MSBF:
    case AV_CODEC_ID_DSD_LSBF_PLANAR: case AV_CODEC_ID_DSD_MSBF_PLANAR:
        return true;
    default:
        return false;
    }
}

bool codec_is_pcm(AVCodecID id)
{
    // Relies on the order of libavcodec's ids, where the PCM codecs stand together before the
    // first ADPCM one. Mu-law and A-law lie in the range too, so an input can be PCM and still be
    // LOSSY.
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// The codec's name as players and taggers show it.
std::string codec_name(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP1: return "MP1";
    case AV_CODEC_ID_MP2: return "MP2";
    case AV_CODEC_ID_MP3: return "MP3";
    case AV_CODEC_ID_AAC: case AV_CODEC_ID_AAC_LATM: return "AAC";
    case AV_CODEC_ID_VORBIS: return "Vorbis";
    case AV_CODEC_ID_OPUS: return "Opus";
    case AV_CODEC_ID_AC3: return "AC-3";
    case AV_CODEC_ID_EAC3: return "E-AC-3";
    case AV_CODEC_ID_DTS: return "DTS";
    case AV_CODEC_ID_WMAV1: case AV_CODEC_ID_WMAV2: return "WMA";
    case AV_CODEC_ID_WMAPRO: return "WMA Pro";
    case AV_CODEC_ID_WMALOSSLESS: return "WMA Lossless";
    case AV_CODEC_ID_ATRAC1: return "ATRAC";
    case AV_CODEC_ID_ATRAC3: return "ATRAC3";
    case AV_CODEC_ID_ATRAC3P: return "ATRAC3plus";
    case AV_CODEC_ID_MUSEPACK7: case AV_CODEC_ID_MUSEPACK8: return "Musepack";
    case AV_CODEC_ID_ALAC: return "ALAC";
    case AV_CODEC_ID_WAVPACK: return "WavPack";
    case AV_CODEC_ID_APE: return "Monkey's Audio";
    case AV_CODEC_ID_TTA: return "TTA";
    case AV_CODEC_ID_TAK: return "TAK";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_TRUEHD: return "TrueHD";
    case AV_CODEC_ID_MLP: return "MLP";
    case AV_CODEC_ID_SHORTEN: return "Shorten";
    case AV_CODEC_ID_PCM_MULAW: return "mu-law";
    case AV_CODEC_ID_PCM_ALAW: return "A-law";
    case AV_CODEC_ID_DSD_LSBF: case AV_CODEC_ID_DSD_MSBF: case AV_CODEC_ID_DSD_LSBF_PLANAR:
    case AV_CODEC_ID_DSD_MSBF_PLANAR: return "DSD";
    default: break;
    }
    // The remaining codecs take libavcodec's own description, whose long name may be null.
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!d)
        return "an unknown codec";
    return d->long_name ? d->long_name : d->name;
}

// The container's name as users know it.
std::string container_name(const AVInputFormat* f)
{
    // The left column must be libavformat's complete demuxer name, commas included, since it is
    // compared as a whole: "matroska" alone would not match. Names not found fall back to
    // libavformat's long name.
    static const char* const NAMES[][2] = {
        {"wav", "WAV"}, {"aiff", "AIFF"}, {"caf", "CAF"}, {"w64", "Wave64"}, {"au", "Sun AU"},
        {"matroska,webm", "Matroska"}, {"mov,mp4,m4a,3gp,3g2,mj2", "MP4"}, {"ogg", "Ogg"}, {"wv", "WavPack"},
        {"ape", "Monkey's Audio"}, {"tta", "TTA"}, {"flac", "FLAC"}, {"dsf", "DSF"}, {"iff", "DSDIFF/IFF"},
        {"tak", "TAK"}, {"truehd", "TrueHD"}, {"mlp", "MLP"}, {"dts", "DTS"}, {"dtshd", "DTS-HD"},
        {"asf", "ASF"}, {"voc", "VOC"}, {"mpegts", "MPEG-TS"}, {"mpeg", "MPEG-PS"}, {"shn", "Shorten"},
    };
    for (const auto& n : NAMES)
        if (std::strcmp(f->name, n[0]) == 0)
            return n[1];
    return f->long_name ? f->long_name : f->name;
}

// Demuxers that take any bytes as pictures or data: finding one is no
// recognition of audio.
bool generic_demuxer(const AVInputFormat* f)
{
    const std::string name = f->name;
    // The "_pipe" names are libavformat's demuxers for single pictures, such as "png_pipe".
    return name == "image2" || name == "data" || name == "bin" || name == "tty" ||
           name.find("_pipe") != std::string::npos;
}

// Refuses every file a demuxer would open beside the one given (a
// playlist's entries, an MP4's external references).
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    // The file itself is not affected: it is read through the context's own `pb`, which needs no
    // io_open.
    return AVERROR(EPERM);
}

// The read callback of the AVIOContext; `opaque` points to the `fd` of the AvInput. The end of the
// file has to be returned as AVERROR_EOF, as libavformat does not take 0 for it.
int read_packet(void* opaque, uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = read(fd, buf, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
}

int64_t seek_file(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    // A question for the size, not a seek: the position is put back afterwards, or the next
    // read_packet would start at the end of the file.
    if (whence & AVSEEK_SIZE) {
        const off_t here = lseek(fd, 0, SEEK_CUR);
        const off_t end = lseek(fd, 0, SEEK_END);
        lseek(fd, here, SEEK_SET);
        return end < 0 ? AVERROR(errno) : end;
    }
    // AVSEEK_FORCE is a flag of libavformat that lseek does not know, so it is masked out of
    // `whence`.
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

// Owns everything one open file needs. `io` keeps a pointer to `fd`, so the object must stay at
// its address while `io` lives; av_input_open allocates it on the heap and passes on just the
// pointer. Which members are set depends on the path taken: `wavpack` or `codec` for an input that
// can be decoded, neither for a lossy one.
struct AvInput {
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Index of the chosen audio stream; packets of other streams are dropped in av_input_next.
    int stream = -1;
    bool draining = false;  // the demuxer has ended; the decoder gives what it holds
    // Stays set once the last frame has been given, so further calls of av_input_next return 0
    // without touching the decoder.
    bool ended = false;
    AvFacts facts;
    int rawbits = 0;  // the decoder's bits per sample (0: as its sample format says)
    // A WavPack hybrid file with its correction file: libwavpack decodes the
    // pair, into `frame` as libavcodec would.
    WavpackContext* wavpack = nullptr;
    // Interleaved output of libwavpack, one int32_t per sample, kept between calls so that it is
    // allocated once.
    std::vector<int32_t> unpacked;
    ~AvInput()
    {
        if (wavpack)
            WavpackCloseFile(wavpack);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // Closed before `io`, which the demuxer may use until then. The custom I/O flag keeps this
        // call from closing `io` itself. It does nothing when `format` is null, as after a failed
        // open.
        avformat_close_input(&format);
        // avio_context_free releases the context but not its buffer, so the buffer goes first.
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
        if (fd >= 0)
            close(fd);
    }
};

// Stands after the definition of AvInput, because delete needs the complete type to run its
// destructor.
void AvInputDeleter::operator()(AvInput* p) const
{
    delete p;
}

namespace {

// The best demuxer for the file's first bytes, by content alone (no file
// name: libavformat would take "x.raw" for a picture), when its score
// recognises the format.
const AVInputFormat* probe_content(int fd)
{
    // libavformat's probes may read past the data, so the buffer ends in AVPROBE_PADDING_SIZE zero
    // bytes that are not counted in buf_size.
    std::vector<uint8_t> head(AV_PROBE_BYTES + AVPROBE_PADDING_SIZE, 0);
    size_t n = 0;
    while (n < AV_PROBE_BYTES) {
        // pread leaves the file position alone and may return less than asked, hence the loop.
        const ssize_t got = pread(fd, head.data() + n, AV_PROBE_BYTES - n, static_cast<off_t>(n));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a read error are treated alike: what has arrived so far is probed, and
        // with nothing at all the file counts as not recognised.
        if (got <= 0)
            break;
        n += static_cast<size_t>(got);
    }
    if (n == 0)
        return nullptr;
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = head.data();
    pd.buf_size = static_cast<int>(n);
    int score = 0;
    // The 1 says that the file is already open, which leaves out demuxers that do their own
    // opening and could not use the AVIOContext.
    const AVInputFormat* f = av_probe_input_format3(&pd, 1, &score);
    if (!f || score < AV_MIN_PROBE_SCORE || generic_demuxer(f))
        return nullptr;
    return f;
}

// WavPack's block header flags (bytes 24 to 27 after "wvpk"): bit 3 marks a
// hybrid (lossy) stream.
bool wavpack_hybrid(int fd)
{
    uint8_t head[32];
    // Just the first block counts, and it must start at byte 0; a file shorter than 32 bytes is
    // not hybrid. pread keeps the position that the demuxer's reads depend on.
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "wvpk", 4) != 0)
        return false;
    // The flags are little-endian, so bit 3 is in their first byte, 24.
    return (head[24] & 0x08) != 0;
}

uint32_t layout_mask(const AVChannelLayout& layout)
{
    // 0 stands for "no mask": a layout in custom or unspecified order has none, and speaker bits
    // above the 32nd do not fit the result. Plain stereo gives 3.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.u.mask > 0xFFFFFFFFu)
        return 0;
    return static_cast<uint32_t>(layout.u.mask);
}

// Samples libwavpack unpacks at a time.
constexpr uint32_t WAVPACK_CHUNK_FRAMES = 4096;

// Opens a hybrid file and its correction file with libwavpack; the facts
// come from its header.
bool open_corrected_wavpack(AvInput* in, const char* path, std::string* error)
{
    char text[80] = {};
    // OPEN_WVC makes libwavpack look for the correction file next to `path`. On failure `text`
    // holds its message.
    in->wavpack = WavpackOpenFileInput(path, text, OPEN_WVC, 0);
    if (!in->wavpack) {
        *error = "WavPack hybrid file that cannot be read (" + std::string(text) + ")";
        return false;
    }
    const int mode = WavpackGetMode(in->wavpack);
    const int bytes = WavpackGetBytesPerSample(in->wavpack);
    // MODE_WVC is set when the correction file was really opened; the check in av_input_open shows
    // merely that a file of that name exists.
    if (!(mode & MODE_WVC)) {
        *error = "WavPack hybrid file whose correction file cannot be read";
        return false;
    }
    if (WavpackGetQualifyMode(in->wavpack) & QMODE_DSD_AUDIO) {
        *error = "WavPack DSD file in hybrid mode, which cannot be read";
        return false;
    }
    // Just the empty frame; its sample buffers are allocated anew for each chunk by
    // next_corrected_wavpack.
    in->frame = av_frame_alloc();
    if (!in->frame) {
        *error = "out of memory";
        return false;
    }
    AvFacts& f = in->facts;
    f.kind = AvCodecKind::LOSSLESS;
    f.channels = WavpackGetNumChannels(in->wavpack);
    f.samplerate = static_cast<int32_t>(WavpackGetSampleRate(in->wavpack));
    f.channelmask = static_cast<uint32_t>(WavpackGetChannelMask(in->wavpack));
    // For integers this lets av_frame_samples tell 24 bits from 32, as both arrive in 32-bit
    // frames. For floating point the sample format says enough, hence 0.
    in->rawbits = (mode & MODE_FLOAT) ? 0 : WavpackGetBitsPerSample(in->wavpack);
    // next_corrected_wavpack multiplies by the channel count and picks the frame format from 1 to
    // 4 bytes per sample, so other values are refused here.
    if (f.channels < 1 || f.samplerate < 1 || bytes < 1 || bytes > 4) {
        *error = "WavPack hybrid file with a header that cannot be read";
        return false;
    }
    return true;
}

// The next samples of a hybrid file and its correction file, in `frame`:
// 8-bit unsigned, 16-bit, or 32-bit with the value in the upper bits (as
// libavcodec has 24-bit samples), or floating point.
int next_corrected_wavpack(AvInput* in, std::string* error)
{
    const int channels = in->facts.channels;
    in->unpacked.resize(static_cast<size_t>(WAVPACK_CHUNK_FRAMES) * static_cast<size_t>(channels));
    // `got` counts sample frames, not single samples: 4096 of them in stereo fill 8192 elements.
    const uint32_t got = WavpackUnpackSamples(in->wavpack, in->unpacked.data(), WAVPACK_CHUNK_FRAMES);
    // Damage need not shorten what is unpacked, so the error count is looked at before any sample
    // is passed on, also when `got` is 0.
    if (WavpackGetNumErrors(in->wavpack) > 0) {
        *error = "is damaged: WavPack decoding failed (a block or its correction does not check)";
        return -1;
    }
    if (WavpackLossyBlocks(in->wavpack)) {
        *error = "is damaged: its correction file does not restore every block (lossy blocks remain)";
        return -1;
    }
    if (got == 0) {
        // A negative count means that the header states no length; the end of the data is then
        // accepted as the end of the stream.
        const int64_t stated = WavpackGetNumSamples64(in->wavpack);
        if (stated >= 0 && WavpackGetSampleIndex64(in->wavpack) < stated) {
            *error = "is damaged: WavPack stream ends before its stated length";
            return -1;
        }
        in->ended = true;
        return 0;
    }
    const int mode = WavpackGetMode(in->wavpack);
    const int bytes = WavpackGetBytesPerSample(in->wavpack);
    AVFrame* fr = in->frame;
    // Releases the previous chunk's buffers and resets the fields, so it has to come before they
    // are filled; without it each chunk would leak the one before.
    av_frame_unref(fr);
    // Floating point is tested first because its samples take 4 bytes too and would otherwise pass
    // for 32-bit integers.
    fr->format = (mode & MODE_FLOAT) ? AV_SAMPLE_FMT_FLT
                 : bytes == 1        ? AV_SAMPLE_FMT_U8
                 : bytes == 2        ? AV_SAMPLE_FMT_S16
                                     : AV_SAMPLE_FMT_S32;
    fr->nb_samples = static_cast<int>(got);
    fr->sample_rate = in->facts.samplerate;
    av_channel_layout_default(&fr->ch_layout, channels);
    // Works out the buffer size from format, nb_samples and ch_layout, so all three must be set by
    // now.
    if (av_frame_get_buffer(fr, 0) < 0) {
        *error = "could not be read (out of memory)";
        return -1;
    }
    const size_t n = static_cast<size_t>(got) * static_cast<size_t>(channels);
    const int32_t* s = in->unpacked.data();
    if (fr->format == AV_SAMPLE_FMT_FLT || bytes == 4) {
        // For floating point the int32_t elements hold the bits of floats, which are copied
        // unconverted.
        std::memcpy(fr->data[0], s, n * 4);
    } else if (bytes == 3) {
        // The shift is done unsigned so that negative samples are no special case: -1 is
        // FFFFFFFFh, becomes FFFFFF00h, and its upper three bytes are -1 in 24 bits.
        auto* o = reinterpret_cast<int32_t*>(fr->data[0]);
        for (size_t i = 0; i < n; ++i)
            o[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]) << 8);
    } else if (bytes == 2) {
        auto* o = reinterpret_cast<int16_t*>(fr->data[0]);
        for (size_t i = 0; i < n; ++i)
            o[i] = static_cast<int16_t>(s[i]);
    } else {
        // libwavpack gives 8-bit samples signed, while the U8 format has its zero at 128: -128
        // becomes 0, 0 becomes 128 and 127 becomes 255.
        for (size_t i = 0; i < n; ++i)
            fr->data[0][i] = static_cast<uint8_t>(s[i] + 128);
    }
    return 1;
}

}  // namespace

// Null with an empty error means that the file could not be opened or is not recognised as audio;
// null with a text means recognised but unusable. A LOSSY input comes back with facts and tags but
// without decoder or frame, so av_input_next and the av_frame functions must not be called on it.
AvInputPtr av_input_open(const char* path, std::string* error, int threads)
{
    quiet_libav();
    error->clear();
    AvInputPtr in(new AvInput);
    in->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (in->fd < 0)
        return nullptr;
    const AVInputFormat* demuxer = probe_content(in->fd);
    if (!demuxer)
        return nullptr;
    lseek(in->fd, 0, SEEK_SET);
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
    if (!buffer) {
        *error = "out of memory";
        return nullptr;
    }
    // From here on the buffer belongs to `io`; if the allocation fails it is still ours and is
    // freed below.
    in->io = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, &in->fd, read_packet, nullptr, seek_file);
    if (!in->io) {
        av_free(buffer);
        *error = "out of memory";
        return nullptr;
    }
    in->format = avformat_alloc_context();
    if (!in->format) {
        *error = "out of memory";
        return nullptr;
    }
    // Must be set before avformat_open_input, which would otherwise try to open the empty name it
    // is given.
    in->format->pb = in->io;
    in->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    in->format->io_open = refuse_io_open;
    const std::string container = container_name(demuxer);
    // On failure this frees the context and sets in->format to null, so the destructor does not
    // free it twice.
    int rc = avformat_open_input(&in->format, "", demuxer, nullptr);
    if (rc < 0) {
        *error = container + " file that cannot be read (" + av_error_text(rc) + ")";
        return nullptr;
    }
    // Reads and, where needed, decodes the first packets; the codec profile, channels and rate
    // used below may not be known before.
    rc = avformat_find_stream_info(in->format, nullptr);
    if (rc < 0) {
        *error = container + " file that cannot be read (" + av_error_text(rc) + ")";
        return nullptr;
    }
    in->stream = av_find_best_stream(in->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (in->stream < 0)
        return nullptr;  // no audio: not recognised as audio at all
    const AVStream* st = in->format->streams[in->stream];
    const AVCodecParameters* par = st->codecpar;
    AvFacts& f = in->facts;
    f.container = container;
    f.codec = codec_name(par->codec_id);
    f.pcm = codec_is_pcm(par->codec_id);
    f.kind = codec_on_lossless_list(par->codec_id) ? AvCodecKind::LOSSLESS : AvCodecKind::LOSSY;
    // The profile tells a lossless DTS stream from a plain one, which stays LOSSY.
    if (par->codec_id == AV_CODEC_ID_DTS && par->profile == FF_PROFILE_DTS_HD_MA) {
        f.kind = AvCodecKind::LOSSLESS;
        f.codec = "DTS-HD Master Audio";
    }
    if (par->codec_id == AV_CODEC_ID_WAVPACK && wavpack_hybrid(in->fd)) {
        // Lossless only with the correction file beside it (x.wv's is x.wvc).
        const std::string correction = std::string(path) + "c";
        if (access(correction.c_str(), F_OK) != 0) {
            // Returned before channels, rate and mask are filled in: those facts keep their
            // defaults in this case.
            f.kind = AvCodecKind::LOSSY;
            f.codec = "WavPack hybrid (without its correction file)";
            return in;
        }
        f.codec = "WavPack hybrid with its correction file";
        // libwavpack opens the file by its path a second time. The libavformat context stays open
        // beside it and goes on serving av_input_tag and av_input_picture.
        if (!open_corrected_wavpack(in.get(), path, error))
            return nullptr;
        return in;
    }
    // Relies on the four DSD ids following one another in libavcodec.
    f.dsd = par->codec_id >= AV_CODEC_ID_DSD_LSBF && par->codec_id <= AV_CODEC_ID_DSD_MSBF_PLANAR;
    f.channels = par->ch_layout.nb_channels;
    f.samplerate = par->sample_rate;
    f.channelmask = layout_mask(par->ch_layout);
    // A stated length is one the file can hold (a sample frame takes a
    // byte at least).
    const int64_t filesize = avio_size(in->io);
    // With a time base of 1/rate the duration is a count of sample frames: ten seconds at 44100 Hz
    // give 441000. A header that states more frames than the file has bytes is not believed, and
    // the length stays unstated.
    if (f.pcm && st->duration > 0 && st->time_base.num == 1 && st->time_base.den == par->sample_rate &&
        filesize > 0 && st->duration <= filesize)
        f.statedframes = st->duration;
    if (f.kind != AvCodecKind::LOSSLESS)
        return in;

    // Without a decoder no context is allocated, and the joint check below reports it.
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    in->codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    in->packet = av_packet_alloc();
    in->frame = av_frame_alloc();
    if (!decoder || !in->codec || !in->packet || !in->frame) {
        *error = f.codec + " in a " + container + " file, for which there is no decoder";
        return nullptr;
    }
    rc = avcodec_parameters_to_context(in->codec, par);
    if (rc >= 0) {
        in->codec->pkt_timebase = st->time_base;
        // Frame threads decode exactly what one thread decodes.
        in->codec->thread_count = threads > 0 ? threads : decoder_jobs.load();
        rc = avcodec_open2(in->codec, decoder, nullptr);
        // Read after opening, since a decoder may set it while it starts: 24-bit FLAC decodes to
        // 32-bit samples with 24 here.
        in->rawbits = in->codec->bits_per_raw_sample;
    }
    if (rc < 0) {
        *error = f.codec + " in a " + container + " file that cannot be decoded (" + av_error_text(rc) + ")";
        return nullptr;
    }
    return in;
}

AvFacts av_input_facts(const AvInput* input)
{
    return input->facts;
}

// Returns 1 with a new frame in in->frame, 0 at the end and -1 with a text in `error`. The frame
// is valid until the next call, which reuses it.
int av_input_next(AvInput* in, std::string* error)
{
    if (in->wavpack)
        return in->ended ? 0 : next_corrected_wavpack(in, error);
    for (;;) {
        if (in->ended)
            return 0;
        // Frames are fetched before more input is sent, because one packet may yield several.
        // AVERROR(EAGAIN) is the decoder asking for the next packet; other failures end the
        // decoding.
        const int got = avcodec_receive_frame(in->codec, in->frame);
        if (got == 0)
            return 1;
        if (got == AVERROR_EOF) {
            in->ended = true;
            return 0;
        }
        if (got != AVERROR(EAGAIN)) {
            *error = "is damaged: " + in->facts.codec + " decoding failed (" + av_error_text(got) + ")";
            return -1;
        }
        // The decoder asks for more although the demuxer has nothing left, so this is the end;
        // reading on would loop.
        if (in->draining) {
            in->ended = true;
            return 0;
        }
        const int rc = av_read_frame(in->format, in->packet);
        if (rc == AVERROR_EOF) {
            // The null packet makes the decoder give out the frames it still holds, for instance
            // in its frame threads. Without it the last samples of the file would be missing.
            in->draining = true;
            avcodec_send_packet(in->codec, nullptr);
            continue;
        }
        if (rc < 0) {
            *error = "could not be read (" + av_error_text(rc) + ")";
            return -1;
        }
        // Packets of cover pictures, video or further audio streams; they have to be released
        // before `packet` is reused.
        if (in->packet->stream_index != in->stream) {
            av_packet_unref(in->packet);
            continue;
        }
        const int sent = avcodec_send_packet(in->codec, in->packet);
        // The decoder has taken its own reference, so ours is dropped whether sending worked or
        // not.
        av_packet_unref(in->packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            *error = "is damaged: " + in->facts.codec + " decoding failed (" + av_error_text(sent) + ")";
            return -1;
        }
    }
}

int64_t av_frame_length(const AvInput* in)
{
    // Sample frames, that is samples per channel, whatever the channel count.
    return in->frame->nb_samples;
}

AvSamples av_frame_samples(const AvInput* in)
{
    const int raw = in->rawbits;
    switch (static_cast<AVSampleFormat>(in->frame->format)) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return AvSamples::S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        // A 32-bit container is judged by the decoder's bits: 16 gives S16, 20 or 24 gives S24,
        // and 0 (unknown) or 32 gives S32.
        if (raw > 0 && raw <= 16)
            return AvSamples::S16;
        return raw > 16 && raw <= 24 ? AvSamples::S24 : AvSamples::S32;
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return AvSamples::U8;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return AvSamples::FLOAT;
    default: return AvSamples::OTHER;
    }
}

int32_t av_frame_channels(const AvInput* in)
{
    return in->frame->ch_layout.nb_channels;
}

int32_t av_frame_rate(const AvInput* in)
{
    return in->frame->sample_rate;
}

// Tells whether the current frame could be stored in 24 bits without loss. It answers for 32-bit
// integer and floating-point frames and returns false for the other formats, 16-bit and 8-bit
// included, so av_measure asks just for S32 and FLOAT.
bool av_frame_fits_24_bits(const AvInput* in)
{
    const AVFrame* fr = in->frame;
    const AVSampleFormat format = static_cast<AVSampleFormat>(fr->format);
    const int channels = fr->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    // Planar frames have a plane per channel; packed ones have a single plane with the channels
    // interleaved.
    const int planes = planar ? channels : 1;
    const int per_plane = planar ? fr->nb_samples : fr->nb_samples * channels;
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    for (int p = 0; p < planes; ++p) {
        if (packed == AV_SAMPLE_FMT_S32) {
            const auto* s = reinterpret_cast<const int32_t*>(fr->extended_data[p]);
            // Collects the bits of all samples so that one test does for the plane: 12345600h
            // leaves the low byte 0, a single 12345601h sets it.
            int32_t any = 0;
            for (int i = 0; i < per_plane; ++i)
                any |= s[i];
            if (any & 0xFF)
                return false;
        } else if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL) {
            for (int i = 0; i < per_plane; ++i) {
                const double v = packed == AV_SAMPLE_FMT_FLT
                                     ? static_cast<double>(reinterpret_cast<const float*>(fr->extended_data[p])[i])
                                     : reinterpret_cast<const double*>(fr->extended_data[p])[i];
                // 8388608 is 2 to the 23rd, the full scale of 24 bits. 0.5 becomes 4194304 and
                // fits; 1.0 becomes 8388608, one above the largest 24-bit value, and does not.
                const double x = v * 8388608.0;
                // The range test is written negated so that a NaN, for which both comparisons are
                // false, is refused too.
                if (!(x >= -8388608.0 && x <= 8388607.0) || x != std::floor(x))
                    return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Appends `count` sample frames from `first` on, interleaved and scaled so that full scale is 1.0.
// The range must lie within the current frame; it is not checked here.
void av_frame_to_double(const AvInput* in, int64_t first, int64_t count, std::vector<double>* out)
{
    const AVFrame* fr = in->frame;
    const AVSampleFormat format = static_cast<AVSampleFormat>(fr->format);
    const int channels = fr->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(count * channels));
    double* o = out->data() + at;
    for (int64_t i = first; i < first + count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* plane = fr->extended_data[planar ? c : 0];
            // In a packed frame sample frame 10, channel 1 of stereo is element 21; in a planar
            // one it is element 10 of plane 1.
            const size_t k = planar ? static_cast<size_t>(i) : static_cast<size_t>(i * channels + c);
            double v = 0;
            switch (packed) {
            case AV_SAMPLE_FMT_U8: v = (reinterpret_cast<const uint8_t*>(plane)[k] - 128) / 128.0; break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[k] / 32768.0; break;
            // Needs no `rawbits`: shorter values sit in the upper bits, so the same divisor is
            // right for them. 16-bit -32768 and its 32-bit form both give -1.0.
            case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t*>(plane)[k] / 2147483648.0; break;
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[k]; break;
            case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(plane)[k]; break;
            // A sample format not handled here comes out as silence, with the length kept.
            default: break;
            }
            *o++ = v;
        }
    }
}

namespace {

// Little-endian samples of WIDTH bytes from 16- or 32-bit ones (SHIFT: the
// bits a 32-bit sample carries below its value), planar or interleaved.
template <typename T, int WIDTH, int SHIFT>
void interleave_as(const AVFrame* fr, bool planar, int64_t first, int64_t count, uint8_t* o)
{
    const int channels = fr->ch_layout.nb_channels;
    const auto* packed = reinterpret_cast<const T*>(fr->extended_data[0]);
    for (int64_t i = first; i < first + count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const T s = planar ? reinterpret_cast<const T*>(fr->extended_data[c])[i] : packed[i * channels + c];
            // Unsigned, so the shift brings in zeros, and the bytes written keep the sign:
            // FFFFFF00h shifted by 8 is 00FFFFFFh, written as FF FF FF, which is -1 in 24 bits.
            const uint32_t v = static_cast<uint32_t>(s) >> SHIFT;
            // Taking bytes by shifts gives little-endian output whatever the machine's byte order.
            for (int b = 0; b < WIDTH; ++b)
                *o++ = static_cast<uint8_t>(v >> (8 * b));
        }
    }
}

}  // namespace

// Appends `count` sample frames as little-endian integers of `width` bytes. `width` is 3 or 2 for
// 32-bit frames. Other frames are read as 16-bit samples and written two bytes wide, so they need
// width 2; 8-bit and floating-point frames belong in av_frame_to_double.
void av_frame_interleave(const AvInput* in, int64_t first, int64_t count, int32_t width, std::vector<uint8_t>* out)
{
    const AVFrame* fr = in->frame;
    const int channels = fr->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(fr->format));
    const bool wide = fr->format == AV_SAMPLE_FMT_S32 || fr->format == AV_SAMPLE_FMT_S32P;
    const size_t at = out->size();
    // The room is made in advance and filled through a raw pointer, so the size must match what
    // interleave_as writes: 1000 frames of 6 channels at 3 bytes take 18000 bytes.
    out->resize(at + static_cast<size_t>(count) * static_cast<size_t>(channels) * static_cast<size_t>(width));
    uint8_t* o = out->data() + at;
    // 32-bit samples carry a 24-bit value in their upper three bytes, a
    // 16-bit one in their upper two.
    if (wide && width == 3)
        interleave_as<int32_t, 3, 8>(fr, planar, first, count, o);
    else if (wide)
        interleave_as<int32_t, 2, 16>(fr, planar, first, count, o);
    else
        interleave_as<uint16_t, 2, 0>(fr, planar, first, count, o);
}

std::string av_input_tag(const AvInput* in, const char* key)
{
    // The container's tags come first, then those of the audio stream, where Ogg for one keeps
    // them. With flags 0 the key matches in either case of letters. A missing tag gives an empty
    // string.
    const AVDictionaryEntry* e = av_dict_get(in->format->metadata, key, nullptr, 0);
    if (!e && in->stream >= 0)
        e = av_dict_get(in->format->streams[in->stream]->metadata, key, nullptr, 0);
    return e && e->value ? e->value : "";
}

std::vector<uint8_t> av_input_picture(const AvInput* in)
{
    for (unsigned i = 0; i < in->format->nb_streams; ++i) {
        const AVStream* st = in->format->streams[i];
        // The first attached picture in stream order is taken, and its bytes are copied, so the
        // result outlives the input. Streams marked as pictures but without data are passed over.
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.size > 0)
            return std::vector<uint8_t>(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
    }
    return {};
}

// Decodes from the current position, so it wants a freshly opened LOSSLESS input and leaves it
// used up or part read. It stops at the end, at an error (text in m.error), at a change of
// channels or rate, or early when the length is stated.
AvMeasure av_measure(AvInput* in)
{
    AvMeasure m;
    for (;;) {
        const int rc = av_input_next(in, &m.error);
        if (rc < 0)
            return m;
        if (rc == 0)
            break;
        const int32_t channels = av_frame_channels(in);
        const int32_t rate = av_frame_rate(in);
        // A channel count of 0 marks that no frame has been seen; the first one sets what later
        // frames are compared with.
        if (m.channels == 0) {
            m.channels = channels;
            m.samplerate = rate;
            m.samples = av_frame_samples(in);
        } else if (channels != m.channels || rate != m.samplerate) {
            // The number of sample frames before the change, so also the index of the first one in
            // the new format: after 100 frames of 4096 samples it is 409600. The changed frame
            // itself is not counted.
            m.changeframe = m.frames;
            m.changechannels = channels;
            m.changerate = rate;
            return m;
        }
        // One frame that does not fit settles the answer, and the scan is skipped from then on.
        if ((m.samples == AvSamples::S32 || m.samples == AvSamples::FLOAT) && m.fits24)
            m.fits24 = av_frame_fits_24_bits(in);
        m.frames += av_frame_length(in);
        // 16- and 24-bit samples need no scan for their depth, so one decoded frame and the stated
        // length are enough. S32 and FLOAT must be read to the end for fits24.
        if (in->facts.statedframes > 0 && (m.samples == AvSamples::S16 || m.samples == AvSamples::S24)) {
            m.frames = in->facts.statedframes;
            break;
        }
    }
    return m;
}

namespace {

// A file as it was measured: its size and modification time.
struct Measured {
    off_t size;
    timespec mtime;
    AvMeasure measure;
};

// Guards `measures`, which the workers of av_measure_ahead fill at the same time.
std::mutex measures_mutex;
// Keyed by the path as written: av_take_measure must be given the same spelling to find an entry.
std::map<std::string, Measured> measures;

bool identity(const char* path, off_t* size, timespec* mtime)
{
    struct stat st;
    // Regular files only: size and time say nothing about the content of a pipe or device, and
    // opening a pipe could block.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = st.st_size;
    *mtime = st.st_mtim;
    return true;
}

// WAV and FLAC, which quorvel reads itself.
bool read_by_quorvel(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is also passed over by measure_one.
    if (fd < 0)
        return true;
    uint8_t head[12] = {};
    const ssize_t n = pread(fd, head, sizeof head, 0);
    close(fd);
    // An ID3 tag at the start is taken as standing before FLAC data, without a look at what
    // follows it. RIFF alone is not enough, as other formats use it too; bytes 8 to 11 must say
    // WAVE, hence the full 12 bytes.
    return n >= 4 && (std::memcmp(head, "fLaC", 4) == 0 || std::memcmp(head, "ID3", 3) == 0 ||
                      ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
                       n == 12 && std::memcmp(head + 8, "WAVE", 4) == 0));
}

void measure_one(const std::string& path, int threads)
{
    off_t size = 0;
    timespec mtime{};
    // Size and time are taken before the file is read, so that one changed during the measurement
    // no longer matches in av_take_measure.
    if (!identity(path.c_str(), &size, &mtime) || read_by_quorvel(path.c_str()))
        return;
    std::string error;
    const AvInputPtr in = av_input_open(path.c_str(), &error, threads);
    // Failures here and below are neither stored nor reported; av_take_measure then finds no entry
    // for the path.
    if (!in || in->facts.kind != AvCodecKind::LOSSLESS)
        return;
    const AvMeasure m = av_measure(in.get());
    if (!m.error.empty())
        return;
    // Locked just for storing, so the decoding itself runs in parallel.
    std::lock_guard<std::mutex> lock(measures_mutex);
    measures[path] = Measured{size, mtime, m};
}

}  // namespace

void av_set_jobs(int jobs)
{
    decoder_jobs = jobs < 1 ? 1 : jobs;
}

void av_measure_ahead(const std::vector<std::string>& paths)
{
    const int jobs = decoder_jobs.load();
    // One job or one path gains nothing from workers; a single file can use all the threads in its
    // own decoder.
    if (jobs <= 1 || paths.size() < 2)
        return;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const size_t n = std::min(paths.size(), static_cast<size_t>(jobs));
    // The jobs are shared out: 8 jobs and 3 files make 3 workers with 2 decoder threads each, 4
    // jobs and 10 files make 4 workers with 1 each.
    const int threads = std::max(1, jobs / static_cast<int>(n));
    for (size_t w = 0; w < n; ++w)
        workers.emplace_back([&] {
            // The atomic counter gives each path to one worker, and a worker busy with a long file
            // does not hold up the rest.
            for (size_t i; (i = next++) < paths.size();)
                measure_one(paths[i], threads);
        });
    // The workers refer to `next`, `paths` and `threads` on this stack, so all must finish before
    // the return.
    for (std::thread& t : workers)
        t.join();
}

// Hands over a stored measurement once. False means that there is none or that the file has
// changed since, and `measure` is then left as it was.
bool av_take_measure(const char* path, AvMeasure* measure)
{
    off_t size = 0;
    timespec mtime{};
    if (!identity(path, &size, &mtime))
        return false;
    std::lock_guard<std::mutex> lock(measures_mutex);
    const auto it = measures.find(path);
    if (it == measures.end())
        return false;
    const bool same = it->second.size == size && it->second.mtime.tv_sec == mtime.tv_sec &&
                      it->second.mtime.tv_nsec == mtime.tv_nsec;
    if (same)
        *measure = it->second.measure;
    // Removed also when it did not match: an outdated entry would be of no use later, and the map
    // does not keep what has been asked for.
    measures.erase(it);
    return same;
}
