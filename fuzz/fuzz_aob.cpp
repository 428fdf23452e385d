// Any bytes as 2048-byte packs through the pack parser, and the audio of
// every pack it accepts back into sample order: an accepted pack's fields
// lie inside the pack.
#include <cstring>

#include "aob/aob_reader.h"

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
        const int bits = fields.quantisation == 2 ? 24 : 16;
        const int channels = fields.channel_assignment == 0 ? 1 : 2;
        const size_t unit = static_cast<size_t>(channels * (bits == 24 ? 6 : 2));
        restore_sample_order(pack + fields.audio_offset, fields.audio_bytes - fields.audio_bytes % unit, bits,
                             channels);
    }
    return 0;
}
