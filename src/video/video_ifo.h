// Reading a video zone back: VIDEO_TS.IFO (the titles and where each title
// set starts) and every VTS_nn_0.IFO (where its VOBs lie, its chapters and
// cells, its playing time), and from them where every file of VIDEO_TS must
// lie, counted from the first sector of VIDEO_TS.IFO. Used by quorvel-image
// and quorvel-verify.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

struct VideoTitle {
    int title_set = 0;
    int chapters = 0;
    int cells = 0;
    int frame_rate = 0;  // 30 (NTSC, 30000/1001 in fact) or 25, from the playing time
    int64_t frames = 0;  // playing time of the title's program chain in video frames
};

struct VideoZoneFile {
    std::string name;    // "VTS_01_1.VOB"
    uint64_t bytes = 0;
    int64_t offset = 0;  // sectors from the first sector of VIDEO_TS.IFO
};

struct VideoZone {
    std::vector<VideoTitle> titles;
    std::vector<VideoZoneFile> files;  // disc order
};

// Reads a file of VIDEO_TS by name; false when it is not there.
using VideoFileLoader = std::function<bool(const std::string& name, ByteVector* data)>;

// The most bytes of a VIDEO_TS IFO (or BUP) that are read: far more than
// any zone quorvel writes needs.
constexpr uint64_t MAX_VIDEO_IFO_BYTES = 1 << 20;
// Reads the VIDEO_TS IFO at `path` whole; false when it cannot be read or is
// larger than MAX_VIDEO_IFO_BYTES.
bool read_video_ifo_file(const std::string& path, std::vector<uint8_t>* data);

// `sizes`: every file of VIDEO_TS by name with its size. Empty on success,
// else the first fault (a missing or damaged IFO, a file the IFOs do not
// account for, VOBs that do not fill the sectors the IFOs give them).
std::string read_video_zone(const VideoFileLoader& load, const std::map<std::string, uint64_t>& sizes,
                            VideoZone* zone);

// Seconds of a title: frames at 30000/1001 (NTSC) or 25 per second.
double video_title_seconds(const VideoTitle& title);

// The video zone against the audio zone: one title per group (title n in
// title set n), one chapter and one cell per track but for the tracks that
// cover no video frame (their 90 kHz lengths, `track_ticks` per group, give
// the frame at each start), and each title as long as its group within one
// video frame. "" and a summary for the verifier's line, or the first fault.
std::string compare_video_zone(const VideoZone& zone, const std::vector<std::vector<uint64_t>>& track_ticks,
                               std::string* summary);
