#include "aob/sample_order.h"

#include <cstring>

#include "common/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Every byte of every track passes through these loops. The portable loops
// load and store whole words through the byte-order helpers (compilers make
// single moves of them); on x86 a byte shuffle of 16 bytes at a time does a
// whole 24-bit stereo unit, or two mono units, or eight 16-bit samples.

// The 24-bit kinds into DVD-Audio order and back (RESTORE_*).
enum class Shuffle { SWAP16, STEREO24, MONO24, RESTORE_STEREO24, RESTORE_MONO24 };

#if defined(__x86_64__) || defined(__i386__)
typedef uint8_t Vec16 __attribute__((vector_size(16)));

template <Shuffle KIND>
__attribute__((target("ssse3"))) inline Vec16 shuffle16(Vec16 v)
{
    if constexpr (KIND == Shuffle::SWAP16)
        return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    else if constexpr (KIND == Shuffle::STEREO24)
        return __builtin_shufflevector(v, v, 2, 1, 5, 4, 8, 7, 11, 10, 0, 3, 6, 9, 12, 13, 14, 15);
    else if constexpr (KIND == Shuffle::MONO24)
        return __builtin_shufflevector(v, v, 2, 1, 5, 4, 0, 3, 8, 7, 11, 10, 6, 9, 12, 13, 14, 15);
    else if constexpr (KIND == Shuffle::RESTORE_STEREO24)
        return __builtin_shufflevector(v, v, 8, 1, 0, 9, 3, 2, 10, 5, 4, 11, 7, 6, 12, 13, 14, 15);
    else
        return __builtin_shufflevector(v, v, 4, 1, 0, 5, 3, 2, 10, 7, 6, 11, 9, 8, 12, 13, 14, 15);
}

// Permutes the leading `step` bytes of each 16-byte window of `s` into `d`
// (the rest of a window belongs to the next one); returns where it stopped.
// The last window ends within the n bytes. `d` is `s` or does not overlap it.
template <Shuffle KIND>
__attribute__((target("ssse3"))) int32_t shuffle_ssse3(uint8_t* d, const uint8_t* s, int32_t n)
{
    constexpr int32_t step = KIND == Shuffle::SWAP16 ? 16 : 12;
    if (n < 16)
        return 0;
    // Each window is loaded before the one in front of it is stored: with
    // overlapping windows, a load that straddles a fresh store would wait.
    int32_t pos = 0;
    Vec16 v;
    std::memcpy(&v, s, 16);
    for (; pos + step + 16 <= n; pos += step) {
        Vec16 next;
        std::memcpy(&next, s + pos + step, 16);
        v = shuffle16<KIND>(v);
        std::memcpy(d + pos, &v, 16);
        v = next;
    }
    v = shuffle16<KIND>(v);
    std::memcpy(d + pos, &v, 16);
    return pos + step;
}

typedef uint8_t Vec32 __attribute__((vector_size(32)));

// 16 bits with AVX2: 32 bytes at a time, then the SSSE3 loop for the rest.
__attribute__((target("avx2"))) int32_t swap16_avx2(uint8_t* d, const uint8_t* s, int32_t n)
{
    int32_t pos = 0;
    for (; pos + 32 <= n; pos += 32) {
        Vec32 v;
        std::memcpy(&v, s + pos, 32);
        v = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16, 19, 18, 21,
                                    20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30);
        std::memcpy(d + pos, &v, 32);
    }
    return pos + shuffle_ssse3<Shuffle::SWAP16>(d + pos, s + pos, n - pos);
}

// 24 bits with AVX2: two 12-byte units at a time, one in each 16-byte half
// (a byte shuffle does not cross the halves), then the SSSE3 loop. As there,
// the four bytes behind each unit are stored unchanged and overwritten next.
template <Shuffle KIND>
__attribute__((target("avx2"))) int32_t shuffle24_avx2(uint8_t* d, const uint8_t* s, int32_t n)
{
    int32_t pos = 0;
    for (; pos + 32 <= n; pos += 24) {
        Vec16 a, b;
        std::memcpy(&a, s + pos, 16);
        std::memcpy(&b, s + pos + 12, 16);
        a = shuffle16<KIND>(a);
        b = shuffle16<KIND>(b);
        std::memcpy(d + pos, &a, 16);
        std::memcpy(d + pos + 12, &b, 16);
    }
    return pos + shuffle_ssse3<KIND>(d + pos, s + pos, n - pos);
}

template <Shuffle KIND>
int32_t shuffle_fast(uint8_t* d, const uint8_t* s, int32_t n)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return KIND == Shuffle::SWAP16 ? swap16_avx2(d, s, n) : shuffle24_avx2<KIND>(d, s, n);
    return ssse3 ? shuffle_ssse3<KIND>(d, s, n) : 0;
}

// In place: the SSSE3 loop, which loads each window before storing the one
// in front of it (the AVX2 loop would load across its own fresh stores).
template <Shuffle KIND>
int32_t shuffle_in_place(uint8_t* d, int32_t n)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? shuffle_ssse3<KIND>(d, d, n) : 0;
}
#else
template <Shuffle KIND>
int32_t shuffle_fast(uint8_t*, const uint8_t*, int32_t)
{
    return 0;
}

template <Shuffle KIND>
int32_t shuffle_in_place(uint8_t*, int32_t)
{
    return 0;
}
#endif

// 16 bits: swap the two bytes of every sample.
void swap16(uint8_t* d, const uint8_t* s, int32_t n)
{
    int32_t i = shuffle_fast<Shuffle::SWAP16>(d, s, n);
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load_le64(s + i);
        store_le64(d + i, ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull));
    }
    for (; i + 2 <= n; i += 2)
        store_le16(d + i, load_be16(s + i));
}

// Bits 23..8 of a 24-bit sample as two bytes, most significant first, in the
// low 16 bits of a little-endian word.
inline uint64_t upper_pair(uint32_t s)
{
    return ((s >> 16) & 0xFF) | (s & 0xFF00);
}

// 24 bits, stereo: one unit is L0 R0 L1 R1 (12 bytes); out go the upper
// pairs of L0 R0 L1 R1, then the low bytes of L0 R0 L1 R1.
void reorder24_stereo(uint8_t* d, const uint8_t* s, int32_t n)
{
    for (int32_t pos = shuffle_fast<Shuffle::STEREO24>(d, s, n); pos + 12 <= n; pos += 12) {
        uint8_t* u = d + pos;
        const uint64_t x = load_le64(s + pos);
        const uint32_t y = load_le32(s + pos + 8);
        const uint32_t l0 = static_cast<uint32_t>(x) & 0xFFFFFF;
        const uint32_t r0 = static_cast<uint32_t>(x >> 24) & 0xFFFFFF;
        const uint32_t l1 = static_cast<uint32_t>((x >> 48) | (uint64_t{y} << 16)) & 0xFFFFFF;
        const uint32_t r1 = y >> 8;
        store_le64(u, upper_pair(l0) | (upper_pair(r0) << 16) | (upper_pair(l1) << 32) | (upper_pair(r1) << 48));
        store_le32(u + 8, (l0 & 0xFF) | ((r0 & 0xFF) << 8) | ((l1 & 0xFF) << 16) | ((r1 & 0xFF) << 24));
    }
}

// 24 bits, mono: one unit is two samples a b (6 bytes); out go the upper
// pairs of a and b, then the low bytes of a and b.
void reorder24_mono(uint8_t* d, const uint8_t* s, int32_t n)
{
    for (int32_t pos = shuffle_fast<Shuffle::MONO24>(d, s, n); pos + 6 <= n; pos += 6) {
        uint8_t* u = d + pos;
        const uint64_t x = load_le32(s + pos) | (uint64_t{load_le16(s + pos + 4)} << 32);
        const uint32_t a = static_cast<uint32_t>(x) & 0xFFFFFF;
        const uint32_t b = static_cast<uint32_t>(x >> 24);
        store_le32(u, static_cast<uint32_t>(upper_pair(a) | (upper_pair(b) << 16)));
        store_le16(u + 4, static_cast<uint16_t>((a & 0xFF) | ((b & 0xFF) << 8)));
    }
}

// Two groups: every unit of two frames is one fixed byte permutation, made
// once per format. On x86 a block of whole units (at least 16 bytes, at most
// 36) is loaded as two or three overlapping 16-byte windows, and each output
// window of the same place is put together from byte shuffles of them.
constexpr int MAX_UNIT = 2 * MAX_LPCM_CHANNELS * 3;  // 36 bytes: 6 channels, 24 bits
constexpr int WINDOWS = 3;

struct BlockPermutation {
    int unit = 0;                 // bytes of one unit
    uint8_t from[MAX_UNIT] = {};  // output byte i of a unit is input byte from[i]
    int block = 0;                // bytes of the units shuffled together (16 to 36)
    int windows = 0;              // 16-byte windows that cover the block: 2 or 3
    int window[WINDOWS] = {};     // their offsets in the block
    uint8_t mask[WINDOWS][WINDOWS][16] = {};  // output window j from input window i
};

// Input byte positions of the unit, output order.
void group_order(const AudioFormat& f, uint8_t* from)
{
    ChannelGroups g;
    channel_groups(f.channelassignment, &g);
    int channel_of[SPEAKER_COUNT] = {};
    for (int c = 0; c < f.channels; ++c)
        channel_of[input_speaker(f.channelassignment, c)] = c;
    const int width = f.bitspersample / 8;
    const int frame = f.channels * width;
    int out = 0;
    // Group 2, then group 1.
    const int first[2] = {g.group1, 0};
    const int count[2] = {g.group2, g.group1};
    for (int k = 0; k < 2; ++k) {
        for (int fr = 0; fr < 2; ++fr)
            for (int i = 0; i < count[k]; ++i) {
                const int at = fr * frame + channel_of[g.speakers[first[k] + i]] * width;
                from[out++] = static_cast<uint8_t>(at + width - 1);  // most significant byte first
                from[out++] = static_cast<uint8_t>(at + width - 2);
            }
        if (width == 3)
            for (int fr = 0; fr < 2; ++fr)
                for (int i = 0; i < count[k]; ++i)
                    from[out++] = static_cast<uint8_t>(fr * frame + channel_of[g.speakers[first[k] + i]] * width);
    }
}

void make_permutation(BlockPermutation* p, const uint8_t* from, int unit)
{
    p->unit = unit;
    std::memcpy(p->from, from, static_cast<size_t>(unit));
    p->block = unit * ((16 + unit - 1) / unit);
    p->windows = p->block <= 32 ? 2 : 3;
    for (int j = 0; j < WINDOWS; ++j)
        p->window[j] = 16 * j < p->block - 16 ? 16 * j : p->block - 16;
    std::memset(p->mask, 0x80, sizeof p->mask);  // 0x80: a zero byte
    for (int j = 0; j < WINDOWS; ++j)
        for (int x = 0; x < 16; ++x) {
            const int o = p->window[j] + x;
            const int src = o / unit * unit + from[o % unit];
            for (int i = 0; i < WINDOWS; ++i)
                if (src >= p->window[i] && src < p->window[i] + 16) {
                    p->mask[j][i][x] = static_cast<uint8_t>(src - p->window[i]);
                    break;
                }
        }
}

// The permutations of every two-group format, made when first needed; the
// inverse ones restore the input order.
const BlockPermutation& permutation_for(const AudioFormat& f, bool inverse)
{
    static BlockPermutation table[2][2][MAX_CHANNEL_ASSIGNMENT + 1];
    static bool made[2][2][MAX_CHANNEL_ASSIGNMENT + 1];
    const int depth = f.bitspersample == 24 ? 1 : 0;
    const int code = f.channelassignment;
    BlockPermutation& p = table[inverse][depth][code];
    if (!made[inverse][depth][code]) {
        const int unit = sample_unit_bytes(f);
        uint8_t from[MAX_UNIT];
        group_order(f, from);
        if (inverse) {
            uint8_t back[MAX_UNIT];
            for (int i = 0; i < unit; ++i)
                back[from[i]] = static_cast<uint8_t>(i);
            make_permutation(&p, back, unit);
        } else {
            make_permutation(&p, from, unit);
        }
        made[inverse][depth][code] = true;
    }
    return p;
}

#if defined(__x86_64__) || defined(__i386__)
// Compiled twice: with SSSE3, and with the VEX encoding on AVX2 machines.
template <int NW>
__attribute__((target("ssse3"), always_inline)) inline ptrdiff_t permute_128(uint8_t* d, const uint8_t* s,
                                                                             ptrdiff_t n, const BlockPermutation& p)
{
    __m128i mask[static_cast<size_t>(NW)][static_cast<size_t>(NW)];
    for (int j = 0; j < NW; ++j)
        for (int i = 0; i < NW; ++i)
            mask[j][i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[j][i]));
    ptrdiff_t w[static_cast<size_t>(NW)];
    for (int i = 0; i < NW; ++i)
        w[i] = p.window[i];
    ptrdiff_t pos = 0;
    for (; pos + p.block <= n; pos += p.block) {
        // All loads before the stores: `d` may be `s`.
        __m128i in[static_cast<size_t>(NW)], out[static_cast<size_t>(NW)];
        for (int i = 0; i < NW; ++i)
            in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos + w[i]));
        for (int j = 0; j < NW; ++j) {
            out[j] = _mm_shuffle_epi8(in[0], mask[j][0]);
            for (int i = 1; i < NW; ++i)
                out[j] = _mm_or_si128(out[j], _mm_shuffle_epi8(in[i], mask[j][i]));
        }
        for (int j = 0; j < NW; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + pos + w[j]), out[j]);
    }
    return pos;
}

template <int NW>
__attribute__((target("ssse3"))) ptrdiff_t permute_ssse3(uint8_t* d, const uint8_t* s, ptrdiff_t n,
                                                         const BlockPermutation& p)
{
    return permute_128<NW>(d, s, n, p);
}

template <int NW>
__attribute__((target("avx2"))) ptrdiff_t permute_vex(uint8_t* d, const uint8_t* s, ptrdiff_t n,
                                                      const BlockPermutation& p)
{
    return permute_128<NW>(d, s, n, p);
}

// AVX2, a 36-byte block (six channels, 24 bits; windows at 0, 16 and 20):
// output windows 0 and 16 together in the two halves of one register, each
// half shuffled from the same input window loaded into both halves.
__attribute__((target("avx2"))) ptrdiff_t permute36_avx2(uint8_t* d, const uint8_t* s, ptrdiff_t n,
                                                         const BlockPermutation& p)
{
    __m256i pair[WINDOWS];
    __m128i last[WINDOWS];
    for (int i = 0; i < WINDOWS; ++i) {
        pair[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[0][i]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[1][i])), 1);
        last[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[2][i]));
    }
    ptrdiff_t pos = 0;
    for (; pos + 36 <= n; pos += 36) {
        const __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos)));
        const __m256i b = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos + 16)));
        const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos + 20)));
        const __m256i front = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(a, pair[0]), _mm256_shuffle_epi8(b, pair[1])),
            _mm256_shuffle_epi8(c, pair[2]));
        const __m128i back = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(a), last[0]),
                         _mm_shuffle_epi8(_mm256_castsi256_si128(b), last[1])),
            _mm_shuffle_epi8(_mm256_castsi256_si128(c), last[2]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + pos), front);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + pos + 20), back);
    }
    return pos;
}

ptrdiff_t permute_fast(uint8_t* d, const uint8_t* s, ptrdiff_t n, const BlockPermutation& p)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && p.block == 36)
        return permute36_avx2(d, s, n, p);
    if (avx2)
        return p.windows == 2 ? permute_vex<2>(d, s, n, p) : permute_vex<3>(d, s, n, p);
    if (ssse3)
        return p.windows == 2 ? permute_ssse3<2>(d, s, n, p) : permute_ssse3<3>(d, s, n, p);
    return 0;
}
#else
ptrdiff_t permute_fast(uint8_t*, const uint8_t*, ptrdiff_t, const BlockPermutation&)
{
    return 0;
}
#endif

void permute_units(uint8_t* d, const uint8_t* s, size_t n, const BlockPermutation& p)
{
    const size_t unit = static_cast<size_t>(p.unit);
    size_t pos = static_cast<size_t>(permute_fast(d, s, static_cast<ptrdiff_t>(n), p));
    uint8_t tmp[MAX_UNIT];
    for (; pos + unit <= n; pos += unit) {
        for (size_t i = 0; i < unit; ++i)
            tmp[i] = s[pos + p.from[i]];
        std::memcpy(d + pos, tmp, unit);
    }
}

// The one-group loops take at most this many bytes at a time (a multiple of
// every unit size).
constexpr size_t ONE_GROUP_CHUNK = 720 * 20000;

}  // namespace

void dvd_order_copy(uint8_t* destination, const uint8_t* source, size_t n, const AudioFormat& format)
{
    if (format.bitspersample != 16 && format.bitspersample != 24)
        return;
    if (format.group2bitspersample != 0) {
        permute_units(destination, source, n, permutation_for(format, false));
        return;
    }
    for (size_t done = 0; done < n; done += ONE_GROUP_CHUNK) {
        const int32_t k = static_cast<int32_t>(n - done < ONE_GROUP_CHUNK ? n - done : ONE_GROUP_CHUNK);
        uint8_t* d = destination + done;
        const uint8_t* s = source + done;
        if (format.bitspersample == 16)
            swap16(d, s, k);
        else if (format.channels == 2)
            reorder24_stereo(d, s, k);
        else if (format.channels == 1)
            reorder24_mono(d, s, k);
    }
}

void dvd_order(uint8_t* bytes, size_t n, const AudioFormat& format)
{
    dvd_order_copy(bytes, bytes, n, format);
}

void restore_sample_order(uint8_t* bytes, size_t n, const AudioFormat& format)
{
    if (format.group2bitspersample != 0) {
        if (format.bitspersample == 16 || format.bitspersample == 24)
            permute_units(bytes, bytes, n, permutation_for(format, true));
        return;
    }
    if (format.bitspersample == 16) {
        // The same swap as into DVD-Audio order.
        for (size_t done = 0; done < n;) {
            const int32_t k = static_cast<int32_t>(n - done < ONE_GROUP_CHUNK ? n - done : ONE_GROUP_CHUNK);
            swap16(bytes + done, bytes + done, k);
            done += static_cast<size_t>(k);
        }
        return;
    }
    // 24 bits: a unit of two frames holds 2 * channels samples; the upper two
    // bytes of every sample come first (most significant first), then the low
    // bytes in sample order.
    const size_t samples = 2 * static_cast<size_t>(format.channels);
    const size_t unit = 3 * samples;
    uint8_t tmp[12];
    if (unit > sizeof tmp)
        return;
    // The vector loops take whole 12-byte windows (one stereo unit, two mono
    // ones) and leave the rest to the loop below.
    size_t start = 0;
    for (size_t done = 0; done + 16 <= n && start == done;) {
        const int32_t k = static_cast<int32_t>(n - done < ONE_GROUP_CHUNK ? n - done : ONE_GROUP_CHUNK);
        const int32_t did = format.channels == 2 ? shuffle_in_place<Shuffle::RESTORE_STEREO24>(bytes + done, k)
                                                 : shuffle_in_place<Shuffle::RESTORE_MONO24>(bytes + done, k);
        start += static_cast<size_t>(did);
        done += static_cast<size_t>(k);
    }
    for (size_t u = start; u + unit <= n; u += unit) {
        uint8_t* p = bytes + u;
        for (size_t i = 0; i < samples; ++i) {
            tmp[3 * i] = p[2 * samples + i];
            tmp[3 * i + 1] = p[2 * i + 1];
            tmp[3 * i + 2] = p[2 * i];
        }
        std::memcpy(p, tmp, unit);
    }
}
