/*
 * Runs the built tools as child processes and hands their exit status and output to the tests,
 * next to helpers for scratch directories, message lines and ISO listings. Nearly all program
 * starts go through run_program, which forks and lets exec_program replace the child. run_quorvel
 * builds on it: an authoring command is run twice with different thread counts, the directory
 * trees left behind are compared, and a successful result is read back by verify_authored.
 * Differences are reported as gtest failures while the RunResult still goes back to the caller, so
 * these functions belong inside a running test.
 */
#include "test_support.h"

#include <gtest/gtest.h>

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
    // mkdtemp overwrites the six X's in place, so `path` can only be taken from `tmpl` afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    // Every call here takes an error_code, since an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // An entry is visited before the iterator descends into it, so adding the owner's rights
        // here is what lets the next increment open it. Symlinks are passed over because
        // fs::permissions would follow them and change a directory outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void exec_program(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    // _exit, not exit: the forked child must not run the parent's atexit handlers or flush its
    // copied stdio buffers a second time.
    _exit(127);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args)
{
    RunResult result;
    // Output goes to files rather than pipes, so the child can write any amount to both streams
    // without blocking while the parent only waits.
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
        // Standard input is /dev/null, so a program that reads it gets end of file instead of
        // waiting on the terminal.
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
    // The files are opened again by name, which reads them from the start; the descriptors shared
    // with the child stand at the end of what it wrote.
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
    // The last -o wins. Stepping over its value keeps a directory that is itself named "-o" from
    // being read as another option.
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
    if (std::find(args.begin(), args.end(), "--dry-run") != args.end())
        return;  // nothing was authored
    if (std::find(args.begin(), args.end(), "--convert") != args.end())
        return;  // the disc holds other samples than the inputs
    std::vector<std::string> inputs;
    bool in_group = false;
    // Everything after the first -g that is neither an option listed here nor its value counts as
    // an input: "-o d -g a.wav -g b.wav" gives a.wav, b.wav. Group borders are dropped, the order
    // is kept.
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
        // symlink_status looks at the link itself, so a link is recorded by its target's name and
        // not by the target's contents. A path that does not exist gets no entry.
        const fs::file_status st = fs::symlink_status(p, ec);
        std::string what;
        if (fs::is_symlink(st)) {
            what = "symlink to " + fs::read_symlink(p, ec).string();
        } else if (fs::is_regular_file(st)) {
            uint64_t h = 14695981039346656037ull;
            int64_t size = 0;
            std::ifstream in(p, std::ios::binary);
            std::vector<char> buf(1 << 20);
            // The last, partly filled read sets the stream's fail state but still has a gcount,
            // hence the second condition. With the 1 MiB buffer, a 1.5 MiB file takes two rounds,
            // and the third read yields 0 and ends the loop.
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
        // The lock is only probed: closing the descriptor releases it again, so the run started
        // below can take it. Without an AUDIO_TS directory the open fails and the set counts as
        // not held.
        const int fd = open((dir + "/AUDIO_TS").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        if (held)
            return run_program(program, args);
    }
    // The copy lies beside `dir`, so putting it back is a plain rename within one parent
    // directory.
    const std::string saved = dir + ".before-threaded-run";
    if (existed && run_program("cp", {"-a", dir, saved}).status != 0)
        ADD_FAILURE() << "cannot keep a copy of " << dir;
    const RunResult threaded = run_program(program, with_jobs("8", args));
    const std::map<std::string, std::string> threaded_tree = dir.empty() ? decltype(threaded_tree){} : tree_of(dir);
    if (!dir.empty()) {
        // Back to the starting state for the second run: the earlier contents if there were any,
        // otherwise no directory at all.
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
        // This loop finds entries that differ or that only the single-threaded run left; the one
        // after it finds those that only the threaded run left.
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
    // prlimit's own option has to come before the program it starts, so it is pushed first; in
    // sanitizer builds the tool's path is element 0 instead.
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
    // env takes the assignments first, then the command, so HOME is set for setpriv and passed on
    // to cvlc.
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
    // A last line without a newline is still looked at, and a final newline adds no empty line:
    // "a\nb\n" gives "a" and "b".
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
    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    const size_t at = pattern.find("%s");
    if (at != std::string::npos)
        pattern.replace(at, 2, file);
    return pattern;
}

bool line_matches(const std::string& line, const std::string& pattern)
{
    // The star itself is left out of the comparison: "abc*" compares three characters, so "abcd"
    // and "abc" match and "ab" does not. A lone "*" matches every line.
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

bool have_tool(const std::string& tool)
{
    // `command -v` is built into the shell, so this goes through std::system and not run_program.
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
            // The 22 characters cut off include the leading slash, so `dir` is empty for the root
            // and "AUDIO_TS/" for that directory.
            dir = line.substr(22);
            continue;
        }
        // "----------   0    0    0   6144 Dec 22 2026 [    348 00]  NAME;1 "
        const size_t open = line.find('['), close = line.find(']');
        if (line.empty() || line[0] == 'd' || open == std::string::npos || close == std::string::npos)
            continue;
        // Skips the bracket and the two spaces after it. The name then ends at the version's
        // semicolon, and the dot of a name without extension is dropped: "README.;1" becomes
        // "README".
        std::string name = line.substr(close + 3);
        name = name.substr(0, name.find_first_of("; "));
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        // stoul skips the leading blanks and stops after the first number, so "[    348 00]" gives
        // 348.
        out[dir + name] = static_cast<uint32_t>(std::stoul(line.substr(open + 1)));
    }
    return out;
}

RunResult run_with_file_size_limit(const std::vector<std::string>& args, uint64_t limit)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lowered = old;
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
    // raise it again afterwards.
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    // Ignored signals and resource limits both pass through fork and exec, so they reach every
    // program run_quorvel starts, its cp and quorvel-verify included. The signal is ignored before
    // the limit drops and restored after the limit is back.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lowered);
    RunResult r = run_quorvel(args);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    return r;
}
