// Any bytes as 2048-byte packs through the pack parser, and the audio of
// every pack it accepts back into sample order: an accepted pack's fields
// lie inside the pack. An MLP pack's bytes go through the access unit
// reader and the placing of a unit at an index.
#include <cstring>

#include "aob/aob_reader.h"
#include "aob/mlp_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t PACK = 2048;
    for (size_t at = 0; at < size; at += PACK) {
        uint8_t pack[PACK] = {};
        std::memcpy(pack, data + at, size - at < PACK ? size - at : PACK);
        PackFields fields;
        ReadFault fault;
        if (!parse_pack(pack, &fields, &fault)) {
            if (fault.what.empty() || fault.offset >= PACK)
                __builtin_trap();
            continue;
        }
        if (fields.audio_offset + fields.audio_bytes + fields.padding_bytes > PACK || fields.stuffing > 7)
            __builtin_trap();
        if (fields.mlp) {
            uint8_t* p = pack + fields.audio_offset;
            const size_t n = fields.audio_bytes;
            int substreams = 1;
            MlpUnit unit;
            const char* why = nullptr;
            if (!parse_mlp_unit(p, n, &substreams, &unit, &why) && why == nullptr)
                __builtin_trap();
            mlp_place_unit(p, n, 1234, 80, 0x5A);
            continue;
        }
        // The pack's own format where its codes name one (one or two
        // channel groups), else mono or stereo by the assignment byte.
        AudioFormat format;
        if (!format_from_codes(fields.quantisation, fields.sampling_frequency, fields.channel_assignment, &format) ||
            (format.bitspersample != 16 && format.bitspersample != 24)) {
            const bool stereo = fields.channel_assignment != 0;
            format = make_audio_format((fields.quantisation >> 4) == 2 ? 24 : 16, stereo ? 2 : 1, 48000, stereo);
        }
        restore_pack_audio(pack, fields, format);
    }
    return 0;
}
