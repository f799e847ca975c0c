#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/test_support.h"

namespace datconv::test {

namespace {

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string scratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/datconv-out-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return pattern;
}

// In a child: standard input from /dev/null, output and error into the
// scratch files, and no controlling terminal, so that the program cannot
// draw on ours.
void detachChild(const std::string& outPath, const std::string& errPath) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setsid();
}

// Waits for the child and collects what it wrote.
RunResult collect(pid_t pid, const std::string& outPath, const std::string& errPath) {
    RunResult r{waitFor(pid), readFile(outPath), readFile(errPath)};
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

}  // namespace

pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::function<void()>& prepare) {
    pid_t pid = ::fork();
    if (pid == 0) {
        prepare();
        ::setsid();
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return decodeStatus(status);
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, uid_t user) {
    std::string outPath = scratchFile();
    std::string errPath = scratchFile();
    pid_t pid = start(program, args, cwd, [&] {
        detachChild(outPath, errPath);
        if (user != static_cast<uid_t>(-1) &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(125);
    });
    return collect(pid, outPath, errPath);
}

RunResult runInChild(const std::function<void()>& body) {
    std::string outPath = scratchFile();
    std::string errPath = scratchFile();
    pid_t pid = ::fork();
    if (pid == 0) {
        detachChild(outPath, errPath);
        body();
        ::_exit(0);
    }
    return collect(pid, outPath, errPath);
}

ProgramForAnyone::ProgramForAnyone(const std::string& program) : path_(dir_ / "datconv") {
    ::chmod(dir_.path().c_str(), 0755);
    std::filesystem::copy_file(program, path_);
    ::chmod(path_.c_str(), 0755);
}

bool reachableByAnyone(const std::string& path) {
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> s;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw std::runtime_error("cannot list " + dir);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "..") continue;
        struct stat st {};
        ::lstat((dir + "/" + name).c_str(), &st);
        std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) state += " " + readFile(dir + "/" + name);
        s[name] = state;
    }
    ::closedir(d);
    return s;
}

}  // namespace datconv::test
