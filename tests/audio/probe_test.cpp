// Recognising input files: RIFF chunk walks, FLAC stream information, the
// raw fallback, and the files that are refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "audio/probe.h"
#include "audio/track_reader.h"
#include "common/messages.h"
#include "test_support.h"

namespace {

// WAVE_FORMAT_EXTENSIBLE as sox writes it for 24 bits: 40 bytes, the
// sub-format GUID {0000xxxx-0000-0010-8000-00AA00389B71}.
Bytes fmt_extensible(int channels, uint32_t rate, int bits, uint16_t subformat)
{
    // wav_fmt_body gives the 16-byte base format with tag 0xFFFE, which says that the real format
    // stands in the sub-format. The fields appended here bring the chunk to 40 bytes.
    Bytes b = wav_fmt_body(0xFFFE, channels, rate, bits);
    // Counts the bytes that follow this field: 2 for valid bits, 4 for the mask, 2 for the
    // sub-format and 14 for the tail make 22. Adding a field below means changing this number too.
    append_le(b, 22, 2);                       // cbSize
    append_le(b, static_cast<uint64_t>(bits), 2);  // valid bits
    append_le(b, channels == 2 ? 3 : 4, 4);    // channel mask
    append_le(b, subformat, 2);
    // The fixed rest of the GUID. Its first two bytes are the subformat argument, written just
    // before, so the order of these two steps matters.
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

// Body of an RF64 "ds64" chunk, 28 bytes long. Only the data size is filled in; the other fields
// stay zero, so a case that passes got its length from that one field.
Bytes ds64_body(uint64_t datasize)
{
    Bytes b;
    append_le(b, 0, 8);         // RIFF size
    append_le(b, datasize, 8);  // data size
    append_le(b, 0, 8);         // sample count
    append_le(b, 0, 4);         // table length
    return b;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

// What probe_track must leave in TrackInfo for an accepted file. For FLAC and libavcodec input,
// dataoffset is 0 and databytes is the size of the decoded samples: 5000 mono frames of 24 bits
// make 15000 bytes.
struct Expected {
    int32_t type, bits, channels, rate;
    int64_t dataoffset, databytes, numsamples;
};

// One row of the table: make writes the input to the given path, then the probe must either fill
// in the accepted values or stop with the refusal. Refusal rows leave accepted as {}, which is
// never compared.
struct ProbeCase {
    const char* what;
    std::function<void(const std::string& path)> make;
    Expected accepted;   // used when `refusal` is empty
    std::string refusal;  // the reason after "ERR: <file>: "
};

void put(const std::string& path, const Bytes& b) { write_file(path, b); }

// Shared ending of the sample rate refusals. The rows that use it wrap their own text in
// std::string first, because two C strings cannot be joined with +.
const char* RATES = "DVD-Audio allows 44100, 48000, 88200, 96000, 176400 and 192000 Hz (--convert resamples it)";

// Offsets in the WAV rows can be added up by hand: 12 bytes of RIFF header, then 8 bytes of header
// plus the body for each chunk before the audio, then 8 bytes of "data" header. A 16-byte "fmt "
// body gives 12 + 24 + 8 = 44.
std::vector<ProbeCase> probe_cases()
{
    // Captured by value in the lambdas below, since they run after this function has returned and
    // a reference would dangle.
    const Bytes pcm40 = zeros(40);
    return {
        {"canonical 44-byte header", [](auto p) { put(p, make_wav(16, 2, 44100, test_signal(10, 2, 16))); },
         {TRACK_WAV, 16, 2, 44100, 44, 40, 10}, ""},
        {"extensible 24-bit with a fact chunk, as sox writes it",
         [](auto p) {
             // The samples start at 12 + (8 + 40) + (8 + 4) + 8 = 80. 24 bytes at 6 bytes a frame
             // are 4 frames.
             put(p, riff_file("RIFF", "WAVE",
                         {riff_chunk("fmt ", fmt_extensible(2, 96000, 24, 1)), riff_chunk("fact", zeros(4)),
                          riff_chunk("data", zeros(24))}));
         },
         {TRACK_WAV, 24, 2, 96000, 80, 24, 4}, ""},
        {"odd-sized LIST chunk before the data, with its pad byte",
         [pcm40](auto p) {
             // The LIST body has 5 bytes and takes 6 in the file, as RIFF chunks start at even
             // offsets: 12 + 24 + (8 + 6) + 8 = 58. A walk that forgets the pad byte would look
             // for "data" one byte too early.
             put(p, riff_file("RIFF", "WAVE",
                         {riff_chunk("fmt ", wav_fmt_body(1, 2, 48000, 16)), riff_chunk("LIST", zeros(5)), riff_chunk("data", pcm40)}));
         },
         {TRACK_WAV, 16, 2, 48000, 58, 40, 10}, ""},
        {"RF64 with its data size in ds64",
         [pcm40](auto p) {
             // 0xFFFFFFFF in the data header sends the reader to ds64 for the size. The audio
             // starts at 12 + (8 + 28) + 24 + 8 = 80, and 40 bytes of 16-bit mono are 20 frames.
             put(p, riff_file("RF64", "WAVE",
                         {riff_chunk("ds64", ds64_body(40)), riff_chunk("fmt ", wav_fmt_body(1, 1, 44100, 16)),
                          riff_chunk("data", pcm40, 0xFFFFFFFF)}));
         },
         {TRACK_WAV, 16, 1, 44100, 80, 40, 20}, ""},
        {"data size 0xFFFFFFFF runs to the end of the file",
         [pcm40](auto p) {
             // In a plain RIFF file there is no ds64 to ask, so the same marker means all bytes
             // from offset 44 on: 40 bytes, or 10 frames.
             put(p, riff_file("RIFF", "WAVE", {riff_chunk("fmt ", wav_fmt_body(1, 2, 44100, 16)), riff_chunk("data", pcm40, 0xFFFFFFFF)}));
         },
         {TRACK_WAV, 16, 2, 44100, 44, 40, 10}, ""},
        {"chunk after the data is not audio",
         [pcm40](auto p) {
             // Taking everything up to the end of the file would add the 72 bytes of the LIST
             // chunk and report 28 frames instead of 10.
             put(p, riff_file("RIFF", "WAVE",
                         {riff_chunk("fmt ", wav_fmt_body(1, 2, 44100, 16)), riff_chunk("data", pcm40), riff_chunk("LIST", zeros(64))}));
         },
         {TRACK_WAV, 16, 2, 44100, 44, 40, 10}, ""},
        {"8-bit WAV", [](auto p) { put(p, make_wav_raw(8, 2, 44100, 40, zeros(40))); }, {},
         "WAV file with 8-bit samples; DVD-Audio holds 16 or 24 bits (--convert makes them 16-bit)"},
        {"three channels", [](auto p) { put(p, make_wav_raw(16, 3, 44100, 48, zeros(48))); },
         {TRACK_WAV, 16, 3, 44100, 44, 48, 8}, ""},
        {"eight channels", [](auto p) { put(p, make_wav_raw(16, 8, 44100, 48, zeros(48))); }, {},
         "WAV file with 8 channels; DVD-Audio carries 1 to 6 channels as mono, stereo, 2.1, 3.0, L R S, 4.0, L R C S, 3.1, L R LFE S, 4.1, 5.0, L R C LFE S or 5.1"},
        {"floating point",
         [pcm40](auto p) {
             put(p, riff_file("RIFF", "WAVE", {riff_chunk("fmt ", wav_fmt_body(3, 1, 44100, 32)), riff_chunk("data", pcm40)}));
         },
         {}, "WAV file with floating-point samples; DVD-Audio holds 16- or 24-bit integer samples (--convert makes "
         "them 24-bit at 44100 Hz)"},
        {"extensible with a floating point sub-format",
         [pcm40](auto p) {
             // The outer tag is 0xFFFE here, as in the accepted 24-bit row; only the sub-format 3
             // shows that the samples are floating point.
             put(p, riff_file("RIFF", "WAVE", {riff_chunk("fmt ", fmt_extensible(2, 44100, 32, 3)), riff_chunk("data", pcm40)}));
         },
         {}, "WAV file with floating-point samples; DVD-Audio holds 16- or 24-bit integer samples (--convert makes "
         "them 24-bit at 44100 Hz)"},
        {"data before fmt",
         [pcm40](auto p) {
             put(p, riff_file("RIFF", "WAVE", {riff_chunk("data", pcm40), riff_chunk("fmt ", wav_fmt_body(1, 2, 44100, 16))}));
         },
         {}, "WAV file whose \"data\" chunk comes before its \"fmt \" chunk"},
        {"no data chunk",
         [](auto p) { put(p, riff_file("RIFF", "WAVE", {riff_chunk("fmt ", wav_fmt_body(1, 2, 44100, 16))})); }, {},
         "WAV file without a \"data\" chunk"},
        {"short fmt chunk",
         [pcm40](auto p) {
             Bytes fmt = wav_fmt_body(1, 2, 44100, 16);
             // Cuts off the last field, the 2 bytes of bits per sample. This must come before
             // riff_chunk wraps the body, so that the chunk itself is short and the file is not
             // merely truncated.
             fmt.resize(14);
             put(p, riff_file("RIFF", "WAVE", {riff_chunk("fmt ", fmt), riff_chunk("data", pcm40)}));
         },
         {}, "WAV file whose \"fmt \" chunk is 14 bytes long (at least 16 expected)"},
        {"RIFF form other than WAVE", [](auto p) { put(p, riff_file("RIFF", "AVI ", {riff_chunk("LIST", zeros(8))})); }, {},
         "RIFF file of form \"AVI \", not WAVE audio; convert it to WAV or FLAC"},
        {"RF64 without ds64",
         [pcm40](auto p) {
             // The size marker of the accepted RF64 row, but with nothing to look it up in. It
             // must not fall back to the end of the file as it does for RIFF.
             put(p, riff_file("RF64", "WAVE", {riff_chunk("fmt ", wav_fmt_body(1, 2, 44100, 16)), riff_chunk("data", pcm40, 0xFFFFFFFF)}));
         },
         {}, "RF64 file without a \"ds64\" chunk"},
        {"32000 Hz WAV", [](auto p) { put(p, make_wav(16, 2, 32000, test_signal(10, 2, 16))); }, {},
         std::string("WAV file at a sample rate of 32000 Hz; ") + RATES},
        {"empty WAV", [](auto p) { put(p, make_wav_raw(16, 2, 44100, 0, {})); }, {},
         "WAV file without audio (not one whole sample frame)"},
        {"WAV holding less than one frame", [](auto p) { put(p, make_wav_raw(16, 2, 44100, 3, zeros(3))); }, {},
         "WAV file without audio (not one whole sample frame)"},
        {"FLAC 24-bit mono", [](auto p) { write_flac(p, 24, 1, 96000, test_signal(5000, 1, 24)); },
         {TRACK_FLAC, 24, 1, 96000, 0, 15000, 5000}, ""},
        {"FLAC of unknown length is measured",
         [](auto p) { write_flac(p, 16, 2, 44100, test_signal(10000, 2, 16), true); },
         {TRACK_FLAC, 16, 2, 44100, 0, 40000, 10000}, ""},
        {"FLAC behind an ID3v2 tag",
         [](auto p) {
             write_flac(p, 16, 2, 48000, test_signal(3000, 2, 16));
             // A 10-byte ID3v2 header whose last four bytes state the size of the tag body, 20,
             // without the header itself. The tag is therefore 30 bytes long, and "fLaC" has to
             // follow at offset 30.
             Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
             tagged.resize(30, 0);
             // Read back before put overwrites the same path with the tagged copy.
             Bytes flac = read_file(p);
             tagged.insert(tagged.end(), flac.begin(), flac.end());
             put(p, tagged);
         },
         {TRACK_FLAC, 16, 2, 48000, 0, 12000, 3000}, ""},
        // libavcodec reads it, exactly, as 24-bit samples.
        {"FLAC with 20 bits", [](auto p) { write_flac(p, 20, 2, 44100, test_signal(1000, 2, 20)); },
         {TRACK_AV, 24, 2, 44100, 0, 6000, 1000}, ""},
        {"FLAC with three channels", [](auto p) { write_flac(p, 16, 3, 44100, test_signal(1000, 3, 16)); },
         {TRACK_FLAC, 16, 3, 44100, 0, 6000, 1000}, ""},
        {"FLAC with seven channels", [](auto p) { write_flac(p, 16, 7, 44100, test_signal(1000, 7, 16)); }, {},
         "FLAC file with 7 channels; DVD-Audio carries 1 to 6 channels as mono, stereo, 2.1, 3.0, L R S, 4.0, L R C S, 3.1, L R LFE S, 4.1, 5.0, L R C LFE S or 5.1"},
        {"FLAC at 32000 Hz", [](auto p) { write_flac(p, 16, 2, 32000, test_signal(1000, 2, 16)); }, {},
         std::string("FLAC file at a sample rate of 32000 Hz; ") + RATES},
        {"FLAC marker without metadata",
         [](auto p) {
             Bytes b = {'f', 'L', 'a', 'C'};
             // Right after the marker a STREAMINFO block, type 0, must come. The filler 0x11 reads
             // as another block type with a length far beyond these 200 bytes.
             b.resize(200, 0x11);
             put(p, b);
         },
         {}, "FLAC file whose metadata cannot be read"},
        {"AIFF", [](auto p) { put(p, riff_file("FORM", "AIFF", {riff_chunk("COMM", zeros(18))})); }, {},
         "AIFF file that cannot be read (Invalid data found when processing input)"},
        {"Ogg", [](auto p) { Bytes b = {'O', 'g', 'g', 'S'}; b.resize(64, 0); put(p, b); }, {},
         "Ogg file that cannot be read (End of file)"},
        {"MP4", [](auto p) { Bytes b = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}; b.resize(64, 0); put(p, b); },
         {}, "MP4 file that cannot be read (Invalid data found when processing input)"},
        {"Wave64",
         [](auto p) {
             // The leading letters are lower case, so this is not taken for a RIFF file and gets a
             // refusal of its own.
             Bytes b = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
             b.resize(64, 0);
             put(p, b);
         },
         {}, "a Wave64 file that cannot be read"},
        {"MP3 with an ID3v2 tag",
         [](auto p) {
             // The stated tag body of 10 bytes ends at offset 20, where the filler 0xFF stands
             // instead of "fLaC". That separates this row from the tagged FLAC above.
             Bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
             b.resize(64, 0xFF);
             put(p, b);
         },
         {}, "an ID3-tagged file that is not FLAC (MP3?) that cannot be read"},
        {"bytes that announce nothing are raw PCM",
         [](auto p) { put(p, pcm_le(test_signal(100, 2, 16), 16)); }, {TRACK_RAW, 16, 2, 44100, 0, 400, 100}, ""},
        {"a WAV file cut inside its first 44 bytes is not raw",
         [](auto p) {
             Bytes b = make_wav(16, 2, 44100, test_signal(10, 2, 16));
             // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 "fmt " bytes. The
             // file still announces itself as WAV, so it must be refused and not read as raw PCM.
             b.resize(30);
             put(p, b);
         },
         {}, "WAV file cut short inside its \"fmt \" chunk"},
        {"empty raw file", [](auto p) { put(p, {}); }, {}, "headerless PCM file without audio (not one whole sample frame)"},
    };
}

TEST(ProbeTrack, AcceptsOrRefusesWithReason)
{
    TempDir dir;
    int n = 0;
    for (const ProbeCase& c : probe_cases()) {
        SCOPED_TRACE(c.what);
        // Each row gets a new name, so no row can see a file left by an earlier one.
        const std::string path = dir.file("in" + std::to_string(n++));
        c.make(path);
        TrackInfo t{};
        // TrackInfo holds only the pointer here, so path has to outlive t.
        t.filename = path.c_str();
        // Set to a known value so that the check after the probe shows it is unchanged, on the
        // refusal path as well.
        flac_error_messages = 1;
        testing::internal::CaptureStderr();
        bool aborted = false;
        // The exception is caught here so that the capture is ended in either case; googletest
        // allows only one stderr capture at a time.
        try {
            probe_track(&t);
        } catch (const RunAborted&) {
            aborted = true;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(flac_error_messages, 1);
        if (!c.refusal.empty()) {
            EXPECT_TRUE(aborted);
            EXPECT_EQ(err, "ERR: " + path + ": " + c.refusal + "\n");
            // After a refusal the fields of t carry no promise, so none are compared.
            continue;
        }
        // A failed ASSERT leaves the whole test, so the remaining rows do not run; the captured
        // text says why the file was refused.
        ASSERT_FALSE(aborted) << err;
        // Headerless PCM is an assumption the user is told about.
        EXPECT_EQ(err, c.accepted.type == TRACK_RAW ? "WARN: " + path +
                                                          ": no WAV or FLAC header; read as headerless 16-bit "
                                                          "stereo PCM at 44100 Hz\n"
                                                    : "");
        EXPECT_EQ(t.type, c.accepted.type);
        EXPECT_EQ(t.bitspersample, c.accepted.bits);
        EXPECT_EQ(t.channels, c.accepted.channels);
        EXPECT_EQ(t.samplerate, c.accepted.rate);
        EXPECT_EQ(t.dataoffset, c.accepted.dataoffset);
        EXPECT_EQ(t.databytes, c.accepted.databytes);
        // The accepted rows all have an even number of frames, so none needs its last sample unit
        // completed and both byte counts must agree.
        EXPECT_EQ(t.numbytes, c.accepted.databytes);
        EXPECT_EQ(t.numsamples, c.accepted.numsamples);
    }
}

// A missing file and a directory are no input: one line with the reason.
TEST(ProbeTrack, FilesThatCannotBeOpened)
{
    TempDir dir;
    // The strings live in the initializer list until the loop ends, which keeps the pointer in
    // t.filename valid.
    for (const std::string& path : {dir.file("missing.wav"), dir.path}) {
        SCOPED_TRACE(path);
        TrackInfo t{};
        t.filename = path.c_str();
        flac_error_messages = 1;
        testing::internal::CaptureStderr();
        // Catches the exception itself, so the capture below is still collected.
        EXPECT_THROW(probe_track(&t), RunAborted);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "ERR: Can not open " + path + ": " +
                           (path == dir.path ? "Is a directory" : "No such file or directory") + "\n");
    }
}

// An encoder that read a WAV stream from a pipe states the length the WAV
// header claimed; the stream itself is shorter.
TEST(ProbeTrack, FlacStatingMoreSamplesThanItHolds)
{
    TempDir dir;
    const std::string path = dir.file("long.flac");
    write_flac(path, 16, 2, 44100, test_signal(9000, 2, 16));
    Bytes b = read_file(path);
    // STREAMINFO follows "fLaC" and a 4-byte block header; its total sample
    // count is the low 36 bits of bytes 13 to 17 of the block.
    uint8_t* total = &b[8 + 13];
    // The upper four bits of the first byte belong to the sample size and are masked off. The
    // check proves that the offset is right before a byte there is changed.
    ASSERT_EQ((uint64_t{total[0] & 0x0Fu} << 32) | (uint64_t{total[1]} << 24) | (uint64_t{total[2]} << 16) |
                  (uint64_t{total[3]} << 8) | total[4],
              9000u);
    // This byte counts in units of 2^24: 0x7F adds 2130706432 to the 9000 in the low bytes, which
    // gives the 2130715432 of the warning.
    total[1] = 0x7F;  // now 0x7F002328
    write_file(path, b);

    TrackInfo t{};
    t.filename = path.c_str();
    testing::internal::CaptureStderr();
    probe_track(&t);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WARN: " + path + ": FLAC header states 2130715432 samples, the stream holds 9000\n");
    EXPECT_EQ(t.numsamples, 9000);
    // From the measured 9000 frames at 4 bytes each, not from the header's count.
    EXPECT_EQ(t.numbytes, 36000);
    // The length in 90 kHz ticks, rounded down: 810000000 / 44100 gives 18367. It too must follow
    // the measured count.
    EXPECT_EQ(t.ptslength, 9000 * 90000 / 44100);
}

}  // namespace
