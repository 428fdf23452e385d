#include "common/child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "common/run_owner.h"

namespace {

constexpr size_t MAX_KEPT_OUTPUT = 1 << 20;

}  // namespace

int run_collecting(const std::vector<std::string>& args, std::string* output, const std::string& cwd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fatal("Can not create a pipe: %s\n", std::strerror(errno));
    const pid_t pid = owner_spawn(args, fds[1], cwd);
    const int spawn_errno = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        fatal("Can not start %s: %s\n", args[0].c_str(), std::strerror(spawn_errno));
    }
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
    const int wstatus = owner_wait(pid);
    return wstatus >= 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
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
    owner_report_full_work_dirs();
    throw RunAborted{};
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
