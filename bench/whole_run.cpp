// Whole-run benchmark, in interleaved pairs (the order swapped every pair,
// so that drift in the machine's load falls on both sides alike), medians
// reported:
//   - datconv against the floor (datconv-floor: the job's file work alone),
//     and against the floor without its reservation of data.tmp's room;
//   - datconv --check against a run on the same files;
//   - datconv in an 80 x 25 tmux pane against datconv with no terminal.
//
//   datconv-whole-run [--pairs K] [--records N,N,...] [--dir DIR]
//                     [--program DATCONV] [--no-check] [--no-terminal] [--quick]
//
// The files live on tmpfs where there is one (DIR, else $DATCONV_BENCH_DIR,
// else /dev/shm when it is tmpfs, else $TMPDIR or /tmp): the figures are
// then the process's cost, not the disk's. Every program is started by
// datconv-time-run, which reports its time, CPU and peak RSS.
// --program: measure another build of datconv (another branch's, an older
// one's) against the same floor. --quick: one pair of 10 records each way,
// to see that it all still works.
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sample_data.h"

namespace {

namespace fs = std::filesystem;

constexpr long kTmpfsMagic = 0x01021994;

struct Measure {
    double ms = 0;
    long maxRssKb = 0;
    double cpuMs = 0;  // user + system
};

void die(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

// Runs argv in dir, with standard input and output on /dev/null and no
// controlling terminal, and waits for it.
void runDetached(const std::vector<std::string>& argv, const std::string& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
}

Measure readMeasure(const std::string& path) {
    Measure m;
    double ns = 0;
    std::ifstream(path) >> ns >> m.maxRssKb >> m.cpuMs;
    if (ns == 0) die(path);
    m.ms = ns / 1e6;
    return m;
}

// program run in dir with no terminal, measured by datconv-time-run.
Measure measured(const std::vector<std::string>& program, const std::string& dir) {
    std::string out = dir + ".time";
    std::vector<std::string> argv{DATCONV_TIME_RUN, out};
    argv.insert(argv.end(), program.begin(), program.end());
    runDetached(argv, dir);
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

// One run of datconv inside a fresh 80 x 25 tmux pane, timed by
// datconv-time-run.
Measure terminalRun(const std::string& datconv, const std::string& dir) {
    std::string out = dir + ".time";
    fs::remove(out);
    std::string socket = dir + ".tmux";
    std::string cmd = "cd '" + dir + "' && '" DATCONV_TIME_RUN "' '" + out + "' '" + datconv + "'; sleep 30";
    std::string tmux = "tmux -S '" + socket + "' -f /dev/null new-session -d -x 80 -y 25 -s b \"" + cmd + "\"";
    if (std::system(tmux.c_str()) != 0) die("tmux");
    for (int i = 0; i < 6000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::system(("tmux -S '" + socket + "' kill-server").c_str()) != 0) die("tmux kill-server");
    fs::remove(socket);
    return readMeasure(out);
}

// Both sides of every pair, in the pair's order.
struct Pairs {
    std::vector<Measure> a, b;
    std::vector<double> ratios;  // a / b, pair by pair

    static std::vector<double> of(const std::vector<Measure>& v, double Measure::*field) {
        std::vector<double> out;
        for (const Measure& m : v) out.push_back(m.*field);
        return out;
    }
    double ms(bool first) const { return median(of(first ? a : b, &Measure::ms)); }
    double cpu(bool first) const { return median(of(first ? a : b, &Measure::cpuMs)); }
    long peakKb(bool first) const {
        long peak = 0;
        for (const Measure& m : first ? a : b) peak = std::max(peak, m.maxRssKb);
        return peak;
    }
    double ratio() const { return median(ratios); }
};

Pairs interleaved(int pairs, const std::function<Measure()>& a, const std::function<Measure()>& b) {
    Pairs p;
    for (int r = 0; r < pairs; ++r) {
        Measure x, y;
        if (r % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        p.a.push_back(x);
        p.b.push_back(y);
        p.ratios.push_back(x.ms / y.ms);
    }
    return p;
}

std::string benchBase(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    if (const char* d = std::getenv("DATCONV_BENCH_DIR"); d && *d) return d;
    struct statfs s {};
    if (::statfs("/dev/shm", &s) == 0 && s.f_type == kTmpfsMagic && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 21;
    std::vector<int> sizes{1, 100, 1000, 32766};
    bool terminal = true, check = true;
    int bigRecords = 32766;
    std::string chosenDir;
    std::string datconv = DATCONV_BINARY;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pairs" && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else if (a == "--records" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stoi(n));
        } else if (a == "--dir" && i + 1 < argc) {
            chosenDir = argv[++i];
        } else if (a == "--program" && i + 1 < argc) {
            datconv = fs::absolute(argv[++i]).string();
        } else if (a == "--no-terminal") {
            terminal = false;
        } else if (a == "--no-check") {
            check = false;
        } else if (a == "--quick") {
            pairs = 1;
            sizes = {10};
            bigRecords = 10;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--pairs K] [--records N,N,...] [--dir DIR] [--program DATCONV] "
                         "[--no-check] [--no-terminal] [--quick]\n",
                         argv[0]);
            return 2;
        }
    }
    std::string base = benchBase(chosenDir) + "/datconv-bench-" + std::to_string(::getpid());
    std::string dir = base + "/run";
    fs::create_directories(base);
    struct statfs s {};
    bool tmpfs = ::statfs(base.c_str(), &s) == 0 && s.f_type == kTmpfsMagic;
    std::printf("%s\n", datconv.c_str());
    std::printf("files in %s (%s); medians of %d interleaved pairs, fresh copies of the inputs every run\n",
                base.c_str(), tmpfs ? "tmpfs" : "not tmpfs: the disk's syncs are in the figures", pairs);

    auto run = [&](const datconv::sample::SampleFiles& files, std::vector<std::string> program) {
        return [&files, &dir, program] {
            placeFiles(dir, files);
            return measured(program, dir);
        };
    };

    // The last two columns: the floor without the reservation of data.tmp's
    // room, and the run's ratio to it.
    std::printf("\n%8s %11s %9s %6s %10s %10s %10s %12s %12s %13s %6s\n", "records", "datconv ms", "floor ms", "ratio",
                "us/record", "cpu ms", "floor cpu", "peak KiB", "floor KiB", "unreserved ms", "ratio");
    for (int n : sizes) {
        auto files = datconv::sample::makeSample(n);
        const Pairs p = interleaved(pairs, run(files, {datconv}), run(files, {DATCONV_FLOOR}));
        // Pairs of their own: in rounds of three the order of the runs
        // would not be balanced, and a run is a little faster or slower
        // after some programs than after others.
        const Pairs u = interleaved(pairs, run(files, {datconv}), run(files, {DATCONV_FLOOR, "--no-reserve"}));
        std::printf("%8d %11.2f %9.2f %6.2f %10.2f %10.2f %10.2f %12ld %12ld %13.2f %6.2f\n", n, p.ms(true),
                    p.ms(false), p.ratio(), p.ms(true) * 1000 / n, p.cpu(true), p.cpu(false), p.peakKb(true),
                    p.peakKb(false), u.ms(false), u.ratio());
        std::fflush(stdout);
    }

    if (check) {
        auto files = datconv::sample::makeSample(bigRecords);
        Pairs p = interleaved(pairs, run(files, {datconv, "--check"}), run(files, {datconv}));
        std::printf("\n%d records: --check %.2f ms (cpu %.2f, peak %ld KiB), a run %.2f ms, ratio %.2f\n", bigRecords,
                    p.ms(true), p.cpu(true), p.peakKb(true), p.ms(false), p.ratio());
        std::fflush(stdout);
    }

    if (terminal && std::system("command -v tmux >/dev/null") == 0) {
        auto files = datconv::sample::makeSample(bigRecords);
        Pairs p = interleaved(
            pairs,
            [&] {
                placeFiles(dir, files);
                return terminalRun(datconv, dir);
            },
            run(files, {datconv}));
        std::printf("\n%d records: in an 80x25 tmux pane %.2f ms (peak %ld KiB), no terminal %.2f ms, ratio %.2f\n",
                    bigRecords, p.ms(true), p.peakKb(true), p.ms(false), p.ratio());
    }
    fs::remove_all(base);
    return 0;
}
