/*
 * Starts outside programs through the run owner, drains their output through a pipe and turns a
 * failed run into RunAborted. The blocking runner reads on the caller's thread; a RunningProgram
 * has a reader thread that fills it until it is joined. Either way the output is read to its end
 * before the child is waited for, since a child blocked on a full pipe would never exit. The
 * temporary file and directory types tie a path registered with the run owner to a scope.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/messages.h"
#include "common/run_owner.h"

namespace {

constexpr size_t MAX_KEPT_OUTPUT = 1 << 20;

void make_pipe(int fds[2])
{
    // Close-on-exec keeps these ends out of other children started meanwhile; a stray copy of a
    // write end would hold back the end of file its reader waits for.
    if (pipe2(fds, O_CLOEXEC) != 0)
        fatal("Can not create a pipe: %s\n", std::strerror(errno));
}

// Starts `args` with its output into a new pipe, its input from `in` and
// `pass` as its 3, 4, ... (all closed here); returns the pid and the pipe's
// read end in `*from`.
pid_t start_collecting(const std::vector<std::string>& args, const std::string& cwd, int in,
                       const std::vector<int>& pass, int* from)
{
    int fds[2];
    make_pipe(fds);
    const pid_t pid = owner_spawn(args, fds[1], cwd, in, pass);
    // The closes below may overwrite errno, and the message needs the spawn's own.
    const int spawn_errno = errno;
    // While this copy of the write end stayed open, read would never report the end of the output.
    close(fds[1]);
    if (in >= 0)
        close(in);
    std::vector<int> passed = pass;  // each closed once, however often it is passed
    std::sort(passed.begin(), passed.end());
    passed.erase(std::unique(passed.begin(), passed.end()), passed.end());
    for (const int fd : passed)
        close(fd);
    if (pid < 0) {
        close(fds[0]);
        fatal("Can not start %s: %s\n", args[0].c_str(), std::strerror(spawn_errno));
    }
    *from = fds[0];
    return pid;
}

// Reads a child's output to its end (keeping the first MiB) and closes it.
void collect_output(int fd, std::string* output)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Enough for any message; a program that prints without end is
        // still read to its end, but not kept.
        if (output->size() < MAX_KEPT_OUTPUT)
            output->append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

int exit_status_of(pid_t pid)
{
    const int wstatus = owner_wait(pid);
    // A failed wait and a death by signal both give -1, which no normal exit (0 to 255) can
    // produce.
    return wstatus >= 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

[[noreturn]] void report_failure(const std::vector<std::string>& args, int status, const std::string& output)
{
    msg_error("%s failed (exit status %d); its output:\n", args[0].c_str(), status);
    print_program_output(output);
    owner_report_full_work_dirs();
    throw RunAborted{};
}

}  // namespace

int run_collecting(const std::vector<std::string>& args, std::string* output, const std::string& cwd)
{
    int from = -1;
    const pid_t pid = start_collecting(args, cwd, -1, {}, &from);
    collect_output(from, output);
    return exit_status_of(pid);
}

RunningProgram::~RunningProgram()
{
    // The pid is positive from a successful start until program_finish_or_fail resets it. The
    // signal goes first, as the join would otherwise last until the program ended by itself; the
    // wait goes last, so that the pid still belongs to this child when it is signalled.
    if (pid > 0) {
        kill(-pid, SIGTERM);
        if (reader.joinable())
            reader.join();
        owner_wait(pid);
    }
}

// The reader thread keeps the pointer `p`: the object must stay in place until the join, and
// `output` belongs to that thread until then.
void program_start(RunningProgram* p, const std::vector<std::string>& args, const std::string& cwd, int in,
                   const std::vector<int>& pass)
{
    int from = -1;
    p->pid = start_collecting(args, cwd, in, pass, &from);
    p->args = args;
    // Read while the run goes on, so that a program that prints much never
    // waits for the run.
    p->reader = std::thread([p, from] {
        collect_output(from, &p->output);
        p->exited = true;
    });
}

void program_finish_or_fail(RunningProgram* p, bool ok)
{
    p->reader.join();
    const int status = exit_status_of(p->pid);
    // report_failure throws and the object is then destroyed; with -1 its destructor leaves the
    // reaped pid alone.
    p->pid = -1;
    if (status != 0 || !ok)
        report_failure(p->args, status, p->output);
}

void run_fed_or_fail(const std::vector<std::string>& args, const std::function<bool(int fd)>& feed,
                     const std::string& cwd, const std::vector<int>& pass)
{
    int in[2];
    make_pipe(in);
    RunningProgram p;
    program_start(&p, args, cwd, in[0], pass);
    // Declared after `p`, so destroyed before it: if `feed` throws, the program sees the end of
    // its input before the destructor of `p` joins the reader.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } writer{in[1]};
    const bool fed = feed(in[1]);
    close(writer.fd);
    writer.fd = -1;
    program_finish_or_fail(&p, fed);
}

std::string find_on_path(const std::string& name)
{
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "";
    size_t start = 0;
    // With `<=` an empty last entry counts: for "/bin:" the second round starts at 5, the length,
    // and yields an empty directory, taken as the current one.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string require_program(const std::string& name, const char* package)
{
    std::string found = find_on_path(name);
    if (found.empty())
        fatal("%s not found on PATH: install the Debian package %s (apt-get install %s)\n", name.c_str(), package,
              package);
    return found;
}

void print_program_output(const std::string& output)
{
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline is printed too, while a final newline adds no empty line.
        if (end == std::string::npos)
            end = output.size();
        msg_text("  %s\n", output.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void run_or_fail(const std::vector<std::string>& args, const std::string& cwd)
{
    std::string output;
    const int status = run_collecting(args, &output, cwd);
    if (status != 0)
        report_failure(args, status, output);
}

TempFile::~TempFile()
{
    if (!path.empty())
        owner_remove(path);
}

void TempFile::forget()
{
    if (!path.empty())
        owner_forget(path);
    path.clear();
}

void make_temp_file(TempFile* file, std::string tmpl)
{
    // A file already held here stays on disk; from now on the object removes just the new one.
    file->forget();
    file->path = owner_make_temp_file(std::move(tmpl));
}

WorkDir::~WorkDir()
{
    if (!path.empty())
        owner_remove(path);
}

void work_dir_create(WorkDir* dir, const std::string& parent)
{
    dir->path = owner_make_work_dir(parent);
}
