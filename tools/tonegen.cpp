// Writes the demo's test tones: a 16-bit/44.1 kHz stereo WAV file and a
// 24-bit/96 kHz stereo FLAC file, a few seconds each.
#include <cstdio>
#include <string>

#include "inputs.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-tonegen OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        write_file(dir + "/tone-44k-16bit.wav", make_wav(16, 2, 44100, test_signal(44100 * 4, 2, 16, 1)));
        write_flac(dir + "/tone-96k-24bit.flac", 24, 2, 96000, test_signal(96000 * 3, 2, 24, 2));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-tonegen: %s\n", e.what());
        return 1;
    }
    std::printf("%s/tone-44k-16bit.wav\n%s/tone-96k-24bit.flac\n", dir.c_str(), dir.c_str());
    return 0;
}
