// A file set in a directory through quorvel-verify: the navigation-file
// parsers, the checks that build each file again and compare, the size and
// backup checks and the pack walk over the audio objects. The input is a
// list of files: a name index, the file's size (24 bits) and its pieces
// (see write_sparse_file); AUDIO_PP.IFO's pieces repeat in each of its
// 16384-byte blocks.
#include "cli/verify.h"
#include "fuzz_files.h"

namespace {

const char* const NAMES[] = {"AUDIO_TS.IFO", "AUDIO_TS.BUP", "AUDIO_PP.IFO", "ATS_01_0.IFO", "ATS_01_0.BUP",
                             "ATS_01_1.AOB", "ATS_01_2.AOB", "ATS_02_0.IFO", "ATS_02_0.BUP", "ATS_02_1.AOB"};
constexpr size_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (set_messages_quiet(true), true);
    (void)quiet;
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    const std::string dir = fuzz_dir() + "/set";
    const std::string audio_ts = dir + "/AUDIO_TS";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(audio_ts);
    FuzzBytes in{data, size};
    while (in.has(5)) {
        const size_t name = in.take(1) % NAME_COUNT;
        const uint64_t bytes = in.take(3);  // up to 16 MiB, sparse
        const int pieces = static_cast<int>(in.take(1));
        write_sparse_file(audio_ts + "/" + NAMES[name], bytes, &in, pieces, name == 2 ? 16384 : 0);
    }
    VerifyOptions options;
    options.dir = dir;
    try {
        const int status = verify_disc(options, devnull);
        if (status != VERIFY_OK && status != VERIFY_FAILED && status != VERIFY_UNUSABLE)
            __builtin_trap();
    } catch (const RunAborted&) {
    }
    return 0;
}
