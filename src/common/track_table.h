// The track table: one record per input track, shared by every stage of a
// run (probing, the audio objects, the navigation files, the video zone),
// and the run values that go with it. The run driver owns both.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/audio_format.h"
#include "common/constants.h"

struct TrackReader;

enum TrackType : int32_t {
    TRACK_WAV = 1,
    TRACK_FLAC = 2,
    TRACK_RAW = 3,
    TRACK_AV = 4,  // decoded through libavformat/libavcodec
};

struct TrackInfo {
    const char* filename;     // the argument string itself, not a copy
    int32_t type;             // TRACK_WAV, TRACK_FLAC, TRACK_RAW or TRACK_AV
    int32_t bitspersample;    // 16 or 24
    int32_t sampleunitsize;   // bytes of one sample unit: one frame at 16 bits, two at 24
    int32_t channels;         // 1 to 6
    int32_t samplerate;       // Hz
    int64_t numsamples;       // sample frames, including a padding frame
    int64_t numbytes;         // PCM bytes as delivered, including a padding frame
    uint64_t bytesperframe;   // bytes of one LPCM audio frame (40/80/160 sample frames)
    uint64_t bytespersecond;
    int32_t firstsector;      // group-relative pack numbers
    int32_t lastsector;
    int64_t firstpts;         // 90 kHz ticks
    int64_t ptslength;        // 90 kHz ticks
    TrackReader* reader;      // open track's reading state
    int64_t dataoffset;       // WAV and raw: byte offset of the audio in the file (FLAC: 0)
    int64_t databytes;        // audio bytes the file holds or the stream decodes to (no padding)
    uint8_t channelassignment;  // DVD-Audio channel assignment code: 0 mono, 1 stereo, 2 to 20 (3 to 6 channels)
    uint32_t channelmask;     // FLAC: the WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag (0: none)
    uint8_t coding;           // CODING_LPCM, or CODING_MLP (asked for with --mlp, settled at probing)
    int64_t firstframe;       // the track's first sample frame in its file (WAV and raw: dataoffset is there)
    bool part;                // the track is a range of its file (a cue sheet's track)
    std::string what;         // what the file was recognised as ("ALAC in MP4")
    bool convert;             // --convert: what no DVD-Audio format holds may be converted
    int32_t sourcerate;       // converted: the file's sample rate (0: the track is the file's audio as it is)
    int64_t sourceframes;     // converted: the file's sample frames the track is made from
    bool dither;              // converted: requantised with dither (not a bit-exact copy)
    std::string title;        // a cue sheet's TITLE and PERFORMER for the track (empty: the file's tags)
    std::string artist;
    std::string album;        // a cue sheet's top-level TITLE and PERFORMER (empty: the file's tags)
    std::string albumartist;
};

struct TrackTable {
    // Group g, track t (both from 0) is element MAX_TRACKS * g + t.
    TrackInfo tracks[MAX_GROUPS * MAX_TRACKS];
    int32_t ntracks[MAX_GROUPS];
    int32_t ngroups;
    // File names the run made itself (a folder's files, a cue sheet's
    // FILEs); the records' filename points here or into argv.
    std::deque<std::string> names;
};

inline TrackInfo* group_tracks(TrackTable* table, int g)
{
    return &table->tracks[MAX_TRACKS * g];
}

inline const TrackInfo* group_tracks(const TrackTable* table, int g)
{
    return &table->tracks[MAX_TRACKS * g];
}

// The options of the video zone (--video-zone, --tv, --cover).
struct VideoZoneOptions {
    bool enabled = false;     // --video-zone
    std::string tv = "ntsc";  // --tv ntsc|pal
    std::string cover;        // --cover IMAGE
};

struct RunValues {
    int32_t ats_ifo_sectors[MAX_GROUPS];
    int32_t pp_start_sector = DEFAULT_PP_START_SECTOR;
    bool mlp = false;  // "--mlp": code the audio as MLP
    int32_t jobs = 1;  // threads that read and decode the audio ("--jobs"; 1: the run's own thread only)
    bool dryrun = false;  // "--dry-run": probe and plan only
    std::string output_dir;
    std::string audio_ts_dir;
    std::string video_ts_dir;
    VideoZoneOptions video;
};

// The track's format as the pack builder and the navigation files take it.
// Mono and stereo have one assignment each; only 3 to 6 channels read
// channelassignment.
inline AudioFormat audio_format_of(const TrackInfo& t)
{
    uint8_t mlpcode = 0;
    if (t.coding == CODING_MLP && mlp_assignment(t.channels == 1 ? 0 : t.channels == 2 ? 1 : t.channelassignment,
                                                 &mlpcode))
        return make_mlp_format(t.channels, t.samplerate, mlpcode);
    const uint8_t code = t.channels == 1 ? 0 : t.channels == 2 ? 1 : t.channelassignment;
    return make_audio_format(t.bitspersample, t.channels, t.samplerate, code);
}

// Same sampling frequency, bit depth and channel layout, and coding. MLP
// codes 16-bit inputs as 24-bit, so 16- and 24-bit inputs of one rate and
// layout share an MLP title.
inline bool same_format(const TrackInfo& a, const TrackInfo& b)
{
    return audio_format_of(a) == audio_format_of(b);
}
