/*
 * Settles on one LPCM format for a group of tracks and maps the track starts first to output audio
 * frames and then to video frames. choose_video_format comes first, because audio_track_starts and
 * video_frame_at both need the output rate it picks. The positions from video_frame_at, one per
 * track plus the group's end, are what tracks_with_chapters compares to decide which tracks get a
 * chapter. Positions are computed in 64-bit integers and rounded to nearest, and no state is kept
 * between calls.
 */
#include "video/video_format.h"

#include <algorithm>
#include <cstdio>

#include "common/messages.h"

namespace {

const TvSystem TV_SYSTEMS[] = {
    {"ntsc", 720, 480, 30000, 1001, 30, 15},
    {"pal", 720, 576, 25, 1, 25, 12},
};

int64_t lpcm_bitrate(int32_t rate, int32_t bits, int32_t channels)
{
    return int64_t{rate} * bits * channels;
}

std::string text(const char* fmt, long long a, long long b = 0, long long c = 0)
{
    // Longer texts are cut at 159 characters; snprintf still ends them with a null.
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

const TvSystem* tv_system(const char* name)
{
    for (const TvSystem& tv : TV_SYSTEMS)
        if (std::string(tv.name) == name)
            return &tv;
    return nullptr;
}

int32_t dvd_video_rate(int32_t samplerate)
{
    return samplerate <= 48000 ? 48000 : 96000;
}

VideoAudioFormat choose_video_format(int group, const TrackInfo* tracks, int ntracks, std::vector<std::string>* lossy)
{
    // 48000 Hz and 16 bits act as floors, since the loop below can only raise them.
    VideoAudioFormat f{48000, 16, 2};
    int32_t maxchannels = 1, minchannels = 6;
    for (int t = 0; t < ntracks; ++t) {
        f.samplerate = std::max(f.samplerate, dvd_video_rate(tracks[t].samplerate));
        f.bitspersample = std::max(f.bitspersample, tracks[t].bitspersample);
        maxchannels = std::max(maxchannels, tracks[t].channels);
        minchannels = std::min(minchannels, tracks[t].channels);
    }
    // Mono and stereo may mix, because mono is widened to two channels; once a track has more than
    // 2 channels, all tracks must agree.
    if (maxchannels > 2 && minchannels != maxchannels)
        fatal("Group %d mixes %d-channel and %d-channel tracks: a DVD-Video title set holds one channel layout\n",
              group, minchannels, maxchannels);
    f.channels = std::max(maxchannels, 2);
    const int32_t rate_wanted = f.samplerate;  // before the bit rate of 3 to 6 channels may lower it

    if (f.channels > 2) {
        const int32_t rate = f.samplerate, bits = f.bitspersample;
        bool fits = false;
        // Tries the higher rate first and, within it, the higher depth, so depth is given up
        // before rate. Six channels at 96 kHz and 24 bits need 13,824,000 bit/s, then 9,216,000 at
        // 16 bits, then 6,912,000 at 48 kHz and 24 bits; 48 kHz and 16 bits fit with 4,608,000.
        for (int32_t r : {96000, 48000}) {
            if (r > rate)
                continue;
            // 20-bit LPCM is not written: a group that does not fit at 24
            // bits gets 16.
            for (int32_t b : {24, 16}) {
                if (b > bits || fits)
                    continue;
                if (lpcm_bitrate(r, b, f.channels) <= DVD_VIDEO_MAX_LPCM_BITRATE) {
                    f.samplerate = r;
                    f.bitspersample = b;
                    fits = true;
                }
            }
        }
        if (f.bitspersample < bits)
            lossy->push_back(text("%lld channels keep %lld of their %lld bits (DVD-Video LPCM carries at most "
                                  "6.144 Mbit/s)",
                                  f.channels, f.bitspersample, bits));
    }

    // Resampling, once per input rate that differs from the output.
    std::vector<int32_t> rates;
    for (int t = 0; t < ntracks; ++t)
        if (tracks[t].samplerate != f.samplerate &&
            std::find(rates.begin(), rates.end(), tracks[t].samplerate) == rates.end())
            rates.push_back(tracks[t].samplerate);
    if (!rates.empty()) {
        std::string from;
        for (size_t i = 0; i < rates.size(); ++i)
            from += (i ? ", " : "") + std::to_string(rates[i]);
        // Why: the rate itself, or the bit rate of many channels.
        const bool bitrate = f.samplerate < rate_wanted;
        lossy->push_back("resampled from " + from + " Hz to " + std::to_string(f.samplerate) + " Hz (" +
                         (bitrate ? "DVD-Video LPCM carries at most 6.144 Mbit/s"
                                  : "DVD-Video LPCM is 48 or 96 kHz") +
                         ")");
    }
    if (minchannels == 1)
        lossy->push_back("mono tracks become two equal channels");
    return f;
}

int64_t track_frames(const TrackInfo* track)
{
    const int64_t frame_bytes = int64_t{track->channels} * (track->bitspersample / 8);
    // A frame size of zero gives 0 frames instead of a division by zero; an incomplete last frame
    // is dropped.
    return frame_bytes > 0 ? track->databytes / frame_bytes : 0;
}

int64_t resampled_frames(int64_t frames, int32_t in_rate, int32_t out_rate)
{
    return (frames * out_rate + in_rate / 2) / in_rate;
}

std::vector<int64_t> audio_track_starts(const TrackInfo* tracks, int ntracks, int32_t out_rate)
{
    std::vector<int64_t> starts(static_cast<size_t>(ntracks) + 1, 0);
    int64_t run_start = 0;  // output frames before the current run
    int64_t in_run = 0;     // input frames of the current run before track t
    for (int t = 0; t < ntracks; ++t) {
        if (t > 0 && !same_format(tracks[t - 1], tracks[t])) {
            run_start += resampled_frames(in_run, tracks[t - 1].samplerate, out_rate);
            in_run = 0;
        }
        // Rounds the whole run so far, not each track, so rounding errors do not pile up: two 44.1
        // kHz tracks of 50 frames, brought to 48 kHz, start at 0 and 54 and end at 109, while
        // rounding each alone would end at 108.
        starts[static_cast<size_t>(t)] = run_start + resampled_frames(in_run, tracks[t].samplerate, out_rate);
        in_run += track_frames(&tracks[t]);
    }
    if (ntracks > 0)
        starts[static_cast<size_t>(ntracks)] =
            run_start + resampled_frames(in_run, tracks[ntracks - 1].samplerate, out_rate);
    return starts;
}

int64_t video_frame_at(int64_t audio_frames, int32_t out_rate, const TvSystem* tv)
{
    // frames x fps_num / (rate x fps_den), rounded.
    const int64_t den = int64_t{out_rate} * tv->fps_den;
    // For NTSC at 48000 Hz, 48000 audio frames give (1,440,000,000 + 24,024,000) / 48,048,000,
    // which is frame 30.
    return (audio_frames * tv->fps_num + den / 2) / den;
}

std::vector<bool> tracks_with_chapters(const std::vector<int64_t>& frame_starts)
{
    const size_t n = frame_starts.empty() ? 0 : frame_starts.size() - 1;
    std::vector<bool> own(n, false);
    bool any = false;
    // The assignment to own[t] runs first and its value is then ORed into any: starts of 0, 0, 30,
    // 30 give false, true, false.
    for (size_t t = 0; t < n; ++t)
        any |= own[t] = frame_starts[t + 1] > frame_starts[t];
    if (!any && n > 0)
        own[0] = true;
    return own;
}
