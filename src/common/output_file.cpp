#include "common/output_file.h"

#include <cerrno>
#include <cstring>

#include "common/messages.h"

namespace {

// Large stdio buffer: audio object files are written a pack at a time.
constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 20;

}  // namespace

OutputFile::~OutputFile()
{
    if (fp)
        std::fclose(fp);
}

void output_open(OutputFile* file, const std::string& path)
{
    output_close(file);
    file->path = path;
    file->fp = std::fopen(path.c_str(), "wb+");
    if (!file->fp)
        fatal("Could not create %s: %s\n", path.c_str(), std::strerror(errno));
    std::setvbuf(file->fp, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
}

void output_write(OutputFile* file, const void* data, size_t size)
{
    if (size == 0)
        return;
    if (std::fwrite(data, 1, size, file->fp) != size)
        fatal("Could not write %s: %s\n", file->path.c_str(), std::strerror(errno));
}

void output_close(OutputFile* file)
{
    if (!file->fp)
        return;
    std::FILE* fp = file->fp;
    file->fp = nullptr;
    bool flushed = std::fflush(fp) == 0;
    int flush_errno = errno;
    bool closed = std::fclose(fp) == 0;
    if (!flushed || !closed)
        fatal("Could not write %s: %s\n", file->path.c_str(), std::strerror(flushed ? errno : flush_errno));
}

void write_whole_file(const std::string& path, const void* data, size_t size)
{
    OutputFile file;
    output_open(&file, path);
    output_write(&file, data, size);
    output_close(&file);
}
