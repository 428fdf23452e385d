#include "common/child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/messages.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_KEPT_OUTPUT = 1 << 20;

// Files a signal must not leave behind and the program writing one of them.
// The handler reads them, so they change only while the signals are held off.
constexpr int MAX_TEMP_FILES = 4;
const char* volatile temp_paths[MAX_TEMP_FILES] = {};
volatile pid_t running_child = 0;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temp_files_and_die(int sig)
{
    if (running_child > 0)
        kill(running_child, SIGTERM);
    for (const char* volatile& p : temp_paths)
        if (p)
            unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void install_cleanup_handlers()
{
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;  // as under nohup: the signal does not end the run
        struct sigaction action {};
        action.sa_handler = remove_temp_files_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS)
            sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

int run_collecting(const std::vector<std::string>& args, std::string* output, const std::string& cwd)
{
    // A program found through a relative PATH entry is still found from cwd.
    const std::string program = cwd.empty() ? args[0] : fs::absolute(args[0]).string();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fatal("Can not create a pipe: %s\n", std::strerror(errno));
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    argv[0] = const_cast<char*>(program.c_str());
    pid_t pid;
    {
        SignalsHeld held;
        pid = fork();
        if (pid > 0)
            running_child = pid;
    }
    if (pid < 0)
        fatal("Can not start %s: %s\n", args[0].c_str(), std::strerror(errno));
    if (pid == 0) {
        // The program starts with the signals as the process found them (an
        // ignored one stays ignored; exec resets the caught ones).
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS)
            sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            if (write(2, "Can not enter its work directory", 32) < 0) {
            }
            _exit(127);
        }
        execv(argv[0], argv.data());
        const char* why = std::strerror(errno);
        if (write(2, "Can not run the program: ", 25) < 0 || write(2, why, std::strlen(why)) < 0) {
        }
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Enough for any message; a program that prints without end is
        // still read to its end, but not kept.
        if (output->size() < MAX_KEPT_OUTPUT)
            output->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    running_child = 0;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string find_on_path(const std::string& name)
{
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "";
    size_t start = 0;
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
    if (status == 0)
        return;
    msg_error("%s failed (exit status %d); its output:\n", args[0].c_str(), status);
    print_program_output(output);
    throw RunAborted{};
}

TempFile::~TempFile()
{
    if (!path.empty())
        unlink(path.c_str());
    forget();
}

void TempFile::adopt(const std::string& made)
{
    SignalsHeld held;
    forget();
    path = made;
    for (const char* volatile& p : temp_paths) {
        if (!p) {
            p = path.c_str();
            break;
        }
    }
}

void TempFile::forget()
{
    SignalsHeld held;
    for (const char* volatile& p : temp_paths)
        if (p == path.c_str())
            p = nullptr;
}

void make_temp_file(TempFile* file, std::string tmpl)
{
    SignalsHeld held;
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        fatal("Can not create a temporary file %s: %s\n", tmpl.c_str(), std::strerror(errno));
    close(fd);
    file->adopt(tmpl);
}

WorkDir::~WorkDir()
{
    if (path.empty())
        return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

void work_dir_create(WorkDir* dir, const char* what)
{
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / (std::string("quorvel-") + what + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        fatal("Can not create a temporary directory %s: %s\n", tmpl.c_str(), std::strerror(errno));
    dir->path = tmpl;
}
