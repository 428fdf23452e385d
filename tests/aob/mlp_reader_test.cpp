// Reading an MLP group back from its packs, as the video zone does: the
// packs of a set quorvel --mlp wrote, parsed and fed in order, give every
// track's samples back, the encoder's padding only after a title's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aob/aob_reader.h"
#include "aob/mlp_decode.h"
#include "test_support.h"

namespace {

TEST(MlpStreamReader, GivesTheTracksBackFromThePacks)
{
    TempDir dir;
    const std::vector<int32_t> a = test_signal(30011, 2, 16, 3), b = test_signal(20003, 2, 16, 4);
    const std::vector<int32_t> c = test_signal(9001, 1, 16, 5);
    write_file(dir.file("a.wav"), make_wav(16, 2, 48000, a));
    write_file(dir.file("b.wav"), make_wav(16, 2, 48000, b));
    write_file(dir.file("c.wav"), make_wav(16, 1, 48000, c));  // a second title
    const RunResult r =
        run_quorvel({"--mlp", "-o", dir.file("disc"), "-g", dir.file("a.wav"), dir.file("b.wav"), dir.file("c.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes aob = read_file(dir.file("disc/AUDIO_TS/ATS_01_1.AOB"));

    MlpStreamReader reader;
    std::vector<std::vector<int32_t>> streams;
    for (size_t k = 0; k < aob.size() / 2048; ++k) {
        PackFields f;
        ReadFault fault;
        ASSERT_TRUE(parse_pack(&aob[k * 2048], &f, &fault)) << fault.what;
        ASSERT_TRUE(f.mlp);
        if (f.system_header) {
            mlp_reader_start_stream(&reader);
            streams.emplace_back();
        }
        mlp_reader_feed(&reader, &aob[k * 2048 + f.audio_offset], f.audio_bytes);
        // Taken as they come, as the video zone takes them.
        const int channels = streams.size() == 1 ? 2 : 1;
        const size_t n = mlp_reader_frames(&reader, channels);
        std::vector<int32_t> got(n * static_cast<size_t>(channels));
        mlp_reader_take(&reader, got.data(), n, channels);
        streams.back().insert(streams.back().end(), got.begin(), got.end());
    }
    ASSERT_EQ(streams.size(), 2u);
    std::vector<int32_t> first;
    for (const std::vector<int32_t>* s : {&a, &b})
        for (int32_t v : *s)
            first.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << 16));
    std::vector<int32_t> second;
    for (int32_t v : c)
        second.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << 16));
    for (const auto& [got, want, channels] : {std::tuple{&streams[0], &first, 2}, std::tuple{&streams[1], &second, 1}}) {
        ASSERT_GE(got->size(), want->size());
        EXPECT_TRUE(std::equal(want->begin(), want->end(), got->begin()));
        EXPECT_LT(got->size() - want->size(), static_cast<size_t>(40 * channels));  // one access unit at 48 kHz
    }
}

}  // namespace
