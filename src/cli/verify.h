// quorvel-verify: reads a finished AUDIO_TS back (from its directory, or
// from the UDF side of a disc image made from it), prints its table of
// contents and one line per check group ("OK" or the first fault, with file
// and offset), compares the audio with the input files and extracts the
// tracks as WAV files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int VERIFY_OK = 0;
constexpr int VERIFY_FAILED = 1;
constexpr int VERIFY_UNUSABLE = 2;  // bad usage, or a set that cannot be read

struct VerifyOptions {
    std::string dir;  // the directory holding AUDIO_TS, or a disc image
    bool against = false;
    std::vector<std::string> inputs;
    bool extract = false;
    std::string extract_dir;
};

// False on bad usage; `error` then says what is wrong.
bool parse_verify_args(int argc, char** argv, VerifyOptions* options, std::string* error);

// The number of sample frames a track of `ptslength` 90 kHz ticks holds: the
// smallest count whose duration truncates to `ptslength`, rounded up to a
// multiple of `frames_per_unit`. At 96 kHz and above several counts share a
// tick, so this is exact only up to that.
int64_t frames_for_ptslength(int64_t ptslength, int32_t samplerate, int32_t frames_per_unit);

// Runs the checks; the report goes to `out`. Returns VERIFY_OK,
// VERIFY_FAILED or VERIFY_UNUSABLE.
int verify_disc(const VerifyOptions& options, std::FILE* out);

int verify_main(int argc, char** argv);
