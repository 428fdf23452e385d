#include "test_support.h"

#include <gtest/gtest.h>

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

std::vector<int32_t> test_signal(int64_t frames, int channels, int bits, uint32_t seed)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    uint32_t noise = seed * 2654435761u + 12345u;
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            double tone = std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * static_cast<double>(i) / 44100.0);
            double dither = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.2;
            double v = (0.75 * tone + dither) * full;
            samples[static_cast<size_t>(i * channels + c)] = static_cast<int32_t>(std::lround(v));
        }
    }
    return samples;
}

Bytes slice(const Bytes& b, size_t off, size_t len)
{
    if (off + len > b.size())
        return Bytes{};
    return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
}

Bytes pcm_le(const std::vector<int32_t>& samples, int bits)
{
    const size_t width = static_cast<size_t>(bits / 8);
    Bytes out(samples.size() * width);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t v = static_cast<uint32_t>(samples[i]);
        for (size_t b = 0; b < width; ++b)
            out[i * width + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return out;
}

namespace {

void put_le16(Bytes& b, size_t off, uint32_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes make_wav_raw(int bits, int channels, uint32_t rate, uint32_t data_size, const Bytes& data)
{
    Bytes b(44 + data.size(), 0);
    if (!data.empty())
        std::memcpy(&b[44], data.data(), data.size());
    std::memcpy(&b[0], "RIFF", 4);
    put_le32(b, 4, static_cast<uint32_t>(36 + data.size()));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put_le32(b, 16, 16);
    put_le16(b, 20, 1);
    put_le16(b, 22, static_cast<uint32_t>(channels));
    put_le32(b, 24, rate);
    const uint32_t align = static_cast<uint32_t>(channels * (bits / 8));
    put_le32(b, 28, rate * align);
    put_le16(b, 32, align);
    put_le16(b, 34, static_cast<uint32_t>(bits));
    std::memcpy(&b[36], "data", 4);
    put_le32(b, 40, data_size);
    return b;
}

Bytes make_wav(int bits, int channels, int rate, const std::vector<int32_t>& samples)
{
    Bytes data = pcm_le(samples, bits);
    Bytes wav = make_wav_raw(bits, channels, static_cast<uint32_t>(rate), static_cast<uint32_t>(data.size()), data);
    if (data.size() % 2)
        wav.push_back(0);  // RIFF pad byte
    return wav;
}

void write_flac(const std::string& path, int bits, int channels, int rate, const std::vector<int32_t>& samples,
                bool unknown_length, unsigned blocksize)
{
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    if (!enc)
        throw std::runtime_error("FLAC encoder");
    FLAC__stream_encoder_set_channels(enc, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(enc, static_cast<unsigned>(bits));
    FLAC__stream_encoder_set_sample_rate(enc, static_cast<unsigned>(rate));
    FLAC__stream_encoder_set_compression_level(enc, 5);
    FLAC__stream_encoder_set_blocksize(enc, blocksize);
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    if (!unknown_length)
        FLAC__stream_encoder_set_total_samples_estimate(enc, static_cast<FLAC__uint64>(frames));

    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        throw std::runtime_error("cannot create " + path);
    if (unknown_length) {
        // An encoder writing to a pipe cannot seek back to fill in the
        // length: STREAMINFO keeps 0 total samples. A write-only stream
        // without seek callbacks behaves exactly so.
        auto write_cb = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                           void* cd) -> FLAC__StreamEncoderWriteStatus {
            return std::fwrite(buffer, 1, bytes, static_cast<FILE*>(cd)) == bytes
                       ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                       : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        };
        if (FLAC__stream_encoder_init_stream(enc, write_cb, nullptr, nullptr, nullptr, fp) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw std::runtime_error("FLAC encoder init");
    } else {
        if (FLAC__stream_encoder_init_FILE(enc, fp, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw std::runtime_error("FLAC encoder init");
    }
    const size_t chunk = 4096;
    for (size_t pos = 0; pos < static_cast<size_t>(frames);) {
        size_t n = std::min(chunk, static_cast<size_t>(frames) - pos);
        if (!FLAC__stream_encoder_process_interleaved(enc, samples.data() + pos * static_cast<size_t>(channels),
                                                      static_cast<uint32_t>(n)))
            throw std::runtime_error("FLAC encode");
        pos += n;
    }
    FLAC__stream_encoder_finish(enc);  // closes fp when it was handed over with init_FILE
    FLAC__stream_encoder_delete(enc);
    if (unknown_length)
        std::fclose(fp);
}

void append_le(Bytes& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes riff_chunk(const char* tag, const Bytes& body, int64_t size)
{
    Bytes b(tag, tag + 4);
    append_le(b, size < 0 ? body.size() : static_cast<uint64_t>(size), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}

Bytes riff_file(const char* magic, const char* form, const std::vector<Bytes>& chunks, uint32_t riff_size)
{
    Bytes b(magic, magic + 4);
    append_le(b, riff_size, 4);
    b.insert(b.end(), form, form + 4);
    for (const Bytes& chunk : chunks)
        b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

Bytes wav_fmt_body(uint16_t tag, int channels, uint32_t rate, int bits, int align)
{
    if (align < 0)
        align = channels * bits / 8;
    Bytes b;
    append_le(b, tag, 2);
    append_le(b, static_cast<uint64_t>(channels), 2);
    append_le(b, rate, 4);
    append_le(b, rate * static_cast<uint32_t>(align), 4);
    append_le(b, static_cast<uint64_t>(align), 2);
    append_le(b, static_cast<uint64_t>(bits), 2);
    return b;
}

void exec_program(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args)
{
    RunResult result;
    char err_name[] = "/tmp/quorvel-run-err-XXXXXX";
    char out_name[] = "/tmp/quorvel-run-out-XXXXXX";
    int err_fd = mkstemp(err_name);
    int out_fd = mkstemp(out_name);
    pid_t pid = err_fd < 0 || out_fd < 0 ? -1 : fork();
    if (pid < 0) {
        for (int fd : {err_fd, out_fd})
            if (fd >= 0)
                close(fd);
        unlink(err_name);
        unlink(out_name);
        throw std::runtime_error("cannot start " + program);
    }
    if (pid == 0) {
        dup2(err_fd, 2);
        dup2(out_fd, 1);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        exec_program(program, args);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    close(err_fd);
    close(out_fd);
    Bytes e = read_file(err_name), o = read_file(out_name);
    result.err.assign(e.begin(), e.end());
    result.out.assign(o.begin(), o.end());
    unlink(err_name);
    unlink(out_name);
    return result;
}

namespace {

// The -o directory of a quorvel command line, or "".
std::string output_dir_of(const std::vector<std::string>& args)
{
    std::string dir;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-o")
            dir = args[++i];
    return dir;
}

// Every disc that a test authors is read back as well: quorvel-verify
// --against the same inputs, in the same order, must pass.
void verify_authored(const std::vector<std::string>& args)
{
    const std::string verifier = std::string(QUORVEL_BINARY_DIR) + "/quorvel-verify";
    if (access(verifier.c_str(), X_OK) != 0)
        return;
    const std::string dir = output_dir_of(args);
    std::vector<std::string> inputs;
    bool in_group = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "-pp" || args[i] == "--jobs") {
            ++i;
        } else if (args[i] == "-g") {
            in_group = true;
        } else if (in_group) {
            inputs.push_back(args[i]);
        }
    }
    if (dir.empty() || inputs.empty())
        return;
    std::vector<std::string> vargs = {dir, "--against"};
    vargs.insert(vargs.end(), inputs.begin(), inputs.end());
    RunResult v = run_program(verifier, vargs);
    if (v.status != 0)
        ADD_FAILURE() << "quorvel-verify --against on " << dir << " exited with " << v.status << ":\n"
                      << v.out << v.err;
}

// What a run left under `path`: every entry by its path, with its kind and,
// for a regular file, its size and a digest of its bytes (FNV-1a, 64 bits).
std::map<std::string, std::string> tree_of(const std::string& path)
{
    std::map<std::string, std::string> tree;
    auto describe = [&](const fs::path& p) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        std::string what;
        if (fs::is_symlink(st)) {
            what = "symlink to " + fs::read_symlink(p, ec).string();
        } else if (fs::is_regular_file(st)) {
            uint64_t h = 14695981039346656037ull;
            int64_t size = 0;
            std::ifstream in(p, std::ios::binary);
            std::vector<char> buf(1 << 20);
            while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
                for (std::streamsize i = 0; i < in.gcount(); ++i)
                    h = (h ^ static_cast<uint8_t>(buf[static_cast<size_t>(i)])) * 1099511628211ull;
                size += in.gcount();
            }
            what = "file of " + std::to_string(size) + " bytes, digest " + std::to_string(h);
        } else if (fs::is_directory(st)) {
            what = "directory";
        } else if (fs::exists(st)) {
            what = "special file";
        }
        if (!what.empty())
            tree[p.string()] = what;
    };
    describe(path);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)))
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            describe(it->path());
    return tree;
}

std::vector<std::string> with_jobs(const char* n, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--jobs", n};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

RunResult run_quorvel(const std::vector<std::string>& args, const std::string& tool)
{
    const std::string program = std::string(QUORVEL_BINARY_DIR) + "/" + tool;
    const bool authoring = tool == "quorvel" && std::find(args.begin(), args.end(), "-g") != args.end();
    if (!authoring)
        return run_program(program, args);

    // Every authoring run is made twice, with eight threads and with one,
    // from the same starting state: the files left and every message must
    // be the same. The test goes on with the single-threaded run. A set
    // that another run holds (its AUDIO_TS locked) is left to that run.
    const std::string dir = output_dir_of(args);
    std::error_code ec;
    const bool existed = !dir.empty() && fs::exists(fs::symlink_status(dir, ec));
    if (existed) {
        const int fd = open((dir + "/AUDIO_TS").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        if (held)
            return run_program(program, args);
    }
    const std::string saved = dir + ".before-threaded-run";
    if (existed && run_program("cp", {"-a", dir, saved}).status != 0)
        ADD_FAILURE() << "cannot keep a copy of " << dir;
    const RunResult threaded = run_program(program, with_jobs("8", args));
    const std::map<std::string, std::string> threaded_tree = dir.empty() ? decltype(threaded_tree){} : tree_of(dir);
    if (!dir.empty()) {
        fs::remove_all(dir, ec);
        if (existed)
            fs::rename(saved, dir, ec);
    }

    RunResult r = run_program(program, with_jobs("1", args));
    EXPECT_EQ(threaded.status, r.status) << "exit status with --jobs 8 and --jobs 1";
    EXPECT_EQ(threaded.err, r.err) << "messages with --jobs 8 and --jobs 1";
    EXPECT_EQ(threaded.out, r.out);
    if (!dir.empty()) {
        const std::map<std::string, std::string> single_tree = tree_of(dir);
        for (const auto& [name, what] : single_tree) {
            const auto it = threaded_tree.find(name);
            EXPECT_EQ(it == threaded_tree.end() ? "nothing" : it->second, what)
                << name << " with --jobs 8 and --jobs 1";
        }
        for (const auto& [name, what] : threaded_tree)
            EXPECT_TRUE(single_tree.count(name)) << name << " is left only with --jobs 8";
    }
    if (r.status == 0)
        verify_authored(args);
    return r;
}

RunResult run_tool_limited(const std::string& tool, const std::vector<std::string>& args, uint64_t address_space)
{
    std::vector<std::string> all;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)address_space;  // a sanitizer's shadow memory needs terabytes of address space
#else
    all.push_back("--as=" + std::to_string(address_space));
#endif
    all.push_back(std::string(QUORVEL_BINARY_DIR) + "/" + tool);
    all.insert(all.end(), args.begin(), args.end());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return run_program(all[0], std::vector<std::string>(all.begin() + 1, all.end()));
#else
    return run_program("/usr/bin/prlimit", all);
#endif
}

RunResult run_cvlc(const std::string& home, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"HOME=" + home};
    if (geteuid() == 0)
        command.insert(command.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    command.push_back("cvlc");
    command.insert(command.end(), args.begin(), args.end());
    return run_program("env", command);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string with_file(std::string pattern, const std::string& file)
{
    const size_t at = pattern.find("%s");
    if (at != std::string::npos)
        pattern.replace(at, 2, file);
    return pattern;
}

bool line_matches(const std::string& line, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

bool have_tool(const std::string& tool)
{
    std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::map<std::string, uint32_t> isoinfo_file_sectors(const std::string& image)
{
    std::map<std::string, uint32_t> out;
    RunResult r = run_program("isoinfo", {"-l", "-i", image});
    std::istringstream in(r.out);
    std::string line, dir;
    while (std::getline(in, line)) {
        if (line.rfind("Directory listing of /", 0) == 0) {
            dir = line.substr(22);
            continue;
        }
        // "----------   0    0    0   6144 Dec 22 2026 [    348 00]  NAME;1 "
        const size_t open = line.find('['), close = line.find(']');
        if (line.empty() || line[0] == 'd' || open == std::string::npos || close == std::string::npos)
            continue;
        std::string name = line.substr(close + 3);
        name = name.substr(0, name.find_first_of("; "));
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        out[dir + name] = static_cast<uint32_t>(std::stoul(line.substr(open + 1)));
    }
    return out;
}

RunResult run_with_file_size_limit(const std::vector<std::string>& args, uint64_t limit)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lowered = old;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lowered);
    RunResult r = run_quorvel(args);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    return r;
}
