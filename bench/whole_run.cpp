// Whole-run benchmark: datconv against a floor of plain large-buffer I/O of
// the same bytes with the same durability, and datconv inside an 80 x 25
// terminal (tmux) against datconv with no terminal.
//
//   datconv-whole-run [--runs K] [--records N,N,...] [--no-terminal] [--quick]
//
// --quick: one run of 10 records each way, to see that it all still works.
//
// Internal modes, run as child processes so that every measured run pays the
// same fork and exec:
//   datconv-whole-run --floor            (in a directory holding the two files)
//   datconv-whole-run --time OUT PROGRAM [ARG] (runs PROGRAM here, writes "ns maxrss_kb" to OUT)
// Every measured program is started by --time, a small fresh process: a child
// forked straight from this one would count our own memory (the sample data)
// in its peak RSS.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sample_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1 << 20;

struct Measure {
    double ms = 0;
    long maxRssKb = 0;
    double cpuMs = 0;  // user + system
};

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) die("write");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::size_t readWhole(const char* name, std::vector<char>& buf) {
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) die(name);
    std::size_t total = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(r);
    ::close(fd);
    return total;
}

// The same bytes in and out, synced and put in place, with no conversion.
int floorRun() {
    std::vector<char> buf(kChunk, 'x');
    std::size_t comm = readWhole("comm.dat", buf);
    readWhole("data.dat", buf);
    std::size_t out = (comm + 401) / 802 * 1743;
    int fd = ::open("data.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) die("data.tmp");
    for (std::size_t done = 0; done < out; done += kChunk) writeAll(fd, buf.data(), std::min(kChunk, out - done));
    if (::fsync(fd) != 0) die("fsync");
    ::close(fd);
    // As datconv must: the rename on disk before the deletion, so that a
    // power cut never keeps the old data.dat and loses comm.dat.
    int dir = ::open(".", O_RDONLY | O_DIRECTORY);
    if (::rename("data.tmp", "data.dat") != 0 || ::fsync(dir) != 0) die("replace");
    if (::unlink("comm.dat") != 0 || ::fsync(dir) != 0) die("delete");
    ::close(dir);
    return 0;
}

// Runs argv in dir (standard output to /dev/null and no controlling terminal
// when detached) and measures it.
Measure runChild(const std::vector<std::string>& argv, const std::string& dir, bool detached) {
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (detached) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    Measure m{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), usage.ru_maxrss,
              ms(usage.ru_utime) + ms(usage.ru_stime)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return m;
}

int timeRun(const char* out, std::vector<std::string> program) {
    Measure m = runChild(program, ".", false);
    std::ofstream(out) << static_cast<long>(m.ms * 1e6) << " " << m.maxRssKb << " " << m.cpuMs << "\n";
    return 0;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

Measure readMeasure(const std::string& path) {
    long ns = 0, rss = 0;
    double cpu = 0;
    std::ifstream(path) >> ns >> rss >> cpu;
    if (ns == 0) die(path.c_str());
    return {static_cast<double>(ns) / 1e6, rss, cpu};
}

// program run in dir with no terminal, measured by --time.
Measure measured(const std::vector<std::string>& program, const std::string& dir) {
    std::string out = dir + ".time";
    std::vector<std::string> argv{self(), "--time", out};
    argv.insert(argv.end(), program.begin(), program.end());
    runChild(argv, dir, true);
    return readMeasure(out);
}

void placeFiles(const std::string& dir, const datconv::sample::SampleFiles& files) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir + "/data.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.data.data()), static_cast<std::streamsize>(files.data.size()));
    std::ofstream(dir + "/comm.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.comm.data()), static_cast<std::streamsize>(files.comm.size()));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One run of datconv inside a fresh 80 x 25 tmux pane, timed by --time.
Measure terminalRun(const std::string& dir) {
    std::string out = dir + ".time";
    fs::remove(out);
    std::string socket = dir + ".tmux";
    std::string cmd = "cd '" + dir + "' && '" + self() + "' --time '" + out + "' '" + DATCONV_BINARY + "'; sleep 30";
    std::string tmux = "tmux -S '" + socket + "' -f /dev/null new-session -d -x 80 -y 25 -s b \"" + cmd + "\"";
    if (std::system(tmux.c_str()) != 0) die("tmux");
    for (int i = 0; i < 6000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::system(("tmux -S '" + socket + "' kill-server").c_str());
    fs::remove(socket);
    return readMeasure(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--floor") == 0) return floorRun();
    if (argc >= 4 && std::strcmp(argv[1], "--time") == 0)
        return timeRun(argv[2], std::vector<std::string>(argv + 3, argv + argc));

    int runs = 7;
    std::vector<int> sizes{1000, 4096, 8192, 16384, 32766};
    bool terminal = true;
    int terminalRecords = 32766;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--records" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stoi(n));
        } else if (a == "--no-terminal") {
            terminal = false;
        } else if (a == "--quick") {
            runs = 1;
            sizes = {10};
            terminalRecords = 10;
        } else {
            std::fprintf(stderr, "usage: %s [--runs K] [--records N,N,...] [--no-terminal] [--quick]\n", argv[0]);
            return 2;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/datconv-bench-" + std::to_string(::getpid());
    std::string dir = base + "/run";

    std::printf("whole run, median of %d alternating runs each (fresh copies of the inputs every run)\n", runs);
    std::printf("%8s %11s %9s %6s %10s %10s %10s %13s\n", "records", "datconv ms", "floor ms", "ratio", "us/record",
                "cpu ms", "floor cpu", "peak RSS KiB");
    for (int n : sizes) {
        auto files = datconv::sample::makeSample(n);
        std::vector<double> conv, floor, convCpu, floorCpu;
        long rss = 0;
        for (int r = 0; r < runs; ++r) {
            placeFiles(dir, files);
            Measure m = measured({DATCONV_BINARY}, dir);
            conv.push_back(m.ms);
            convCpu.push_back(m.cpuMs);
            rss = std::max(rss, m.maxRssKb);
            placeFiles(dir, files);
            Measure f = measured({self(), "--floor"}, dir);
            floor.push_back(f.ms);
            floorCpu.push_back(f.cpuMs);
        }
        double c = median(conv), f = median(floor);
        std::printf("%8d %11.1f %9.1f %6.2f %10.2f %10.1f %10.1f %13ld\n", n, c, f, c / f, c * 1000 / n,
                    median(convCpu), median(floorCpu), rss);
        std::fflush(stdout);
    }

    if (terminal && std::system("command -v tmux >/dev/null") == 0) {
        auto files = datconv::sample::makeSample(terminalRecords);
        std::vector<double> inTerm, detached;
        for (int r = 0; r < runs; ++r) {
            placeFiles(dir, files);
            inTerm.push_back(terminalRun(dir).ms);
            placeFiles(dir, files);
            detached.push_back(measured({DATCONV_BINARY}, dir).ms);
        }
        double t = median(inTerm), d = median(detached);
        std::printf("\n%d records: in an 80x25 tmux pane %.1f ms, no terminal %.1f ms, ratio %.2f\n", terminalRecords, t,
                    d, t / d);
    }
    fs::remove_all(base);
    return 0;
}
