// Any bytes as a card picture's header: what its first bytes say it is, the
// size in its JPEG SOF or PNG IHDR, and whether it runs to its end marker;
// the walks stay inside the bytes.
#include "video/card_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PictureType type = picture_type(data, size);
    int32_t width = 0, height = 0;
    if (picture_dimensions(data, size, type, &width, &height) && (width < 0 || height < 0))
        __builtin_trap();
    if (picture_complete(data, size, type) && type == PICTURE_NONE)
        __builtin_trap();
    return 0;
}
