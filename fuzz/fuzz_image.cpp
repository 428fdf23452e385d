// A disc image through the ISO 9660 and UDF readers and quorvel-verify's
// checks of an image: every file found is read back, and the whole set is
// verified from the image. The input is the image's size in sectors (16
// bits) and its pieces (see write_sparse_file).
#include "cli/verify.h"
#include "fuzz_files.h"
#include "image/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (set_messages_quiet(true), true);
    (void)quiet;
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    const std::string path = fuzz_dir() + "/image.iso";
    FuzzBytes in{data, size};
    const uint64_t sectors = in.take(2);
    write_sparse_file(path, sectors * IMAGE_SECTOR_SIZE, &in, 1 << 30, 0);

    ImageSource image;
    std::string error;
    if (!image_open(&image, path, &error))
        __builtin_trap();
    for (auto reader : {read_iso9660_tree, read_udf_tree}) {
        std::vector<ImageEntry> entries;
        error.clear();
        if (!reader(&image, &entries, &error)) {
            if (error.empty())
                __builtin_trap();
            continue;
        }
        for (const ImageEntry& e : entries) {
            if (e.directory)
                continue;
            std::vector<uint8_t> bytes;
            if (read_image_entry(&image, e, 131072, &bytes, &error) && bytes.size() != e.size)
                __builtin_trap();
        }
    }
    VerifyOptions options;
    options.dir = path;
    try {
        verify_disc(options, devnull);
    } catch (const RunAborted&) {
    }
    return 0;
}
