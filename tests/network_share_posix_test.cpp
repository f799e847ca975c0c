// Two computers converting in one directory of a network share: two sshfs
// mounts of one directory, served by an sshd of the test's own on
// 127.0.0.1, as two clients would have them. The directory lock holds only
// within one client, and sshfs numbers inodes by path, so only what a
// run's data.tmp holds (its size and time) tells it from another run's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/data_set.h"
#include "tests/hooked_run_posix.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::readFile;
using test::TempDir;
using test::writeFile;
using State = DataSet::State;
using Clock = std::chrono::steady_clock;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A port nobody listens on now.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool listening(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The share: one directory, an sshd serving it, and two sshfs mounts of it.
// skipReason says why there is none here.
class Share {
public:
    Share() { skip_ = setUp(); }
    ~Share() {
        for (int m = 0; m < mounted_; ++m)
            (void)shell("fusermount3 -u -z " + mount(m) + " || fusermount -u -z " + mount(m));
        if (sshd_ > 0) {
            ::kill(sshd_, SIGTERM);
            ::waitpid(sshd_, nullptr, 0);
        }
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    const std::string& skipReason() const { return skip_; }
    std::string shared() const { return root_ / "shared"; }  // on this computer's own disk
    std::string mount(int m) const { return root_ / ("client" + std::to_string(m)); }

private:
    // Why there can be no share here; empty when it is up.
    std::string setUp() {
        if (::access("/usr/sbin/sshd", X_OK) != 0) return "no /usr/sbin/sshd (openssh-server)";
        if (!shell("command -v sshfs") || !shell("command -v ssh-keygen")) return "no sshfs or ssh-keygen";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
        // sshd will not start without its privilege separation directory.
        ::mkdir("/run/sshd", 0755);
        if (::access("/run/sshd", F_OK) != 0) return "no /run/sshd, and it cannot be made";
        const passwd* user = ::getpwuid(::geteuid());
        if (!user) return "no name for this user";
        ::mkdir(shared().c_str(), 0755);
        if (!shell("ssh-keygen -q -t ed25519 -N '' -f " + (keys_ / "host")) ||
            !shell("ssh-keygen -q -t ed25519 -N '' -f " + (keys_ / "client")))
            return "ssh-keygen failed";
        writeFile(keys_ / "authorized_keys", readFile(keys_ / "client.pub"));
        port_ = freePort();
        writeFile(keys_ / "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " +
                                             (keys_ / "host") + "\nAuthorizedKeysFile " + (keys_ / "authorized_keys") +
                                             "\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                             "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                                             "PidFile none\nSubsystem sftp internal-sftp\n");
        sshd_ = ::fork();
        if (sshd_ == 0) {
            int log = ::open((keys_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (keys_ / "sshd_config").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !listening(port_); ++i) {
            if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
                sshd_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (sshd_ < 0 || !listening(port_)) return "sshd did not start: " + readFile(keys_ / "sshd.log");
        for (int m = 0; m < 2; ++m) {
            ::mkdir(mount(m).c_str(), 0755);
            const std::string options =
                " -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no"
                " -o UserKnownHostsFile=/dev/null -o IdentityFile=" +
                (keys_ / "client") + " -o port=" + std::to_string(port_);
            if (!shell("sshfs" + options + " " + user->pw_name + "@127.0.0.1:" + shared() + " " + mount(m)))
                return "sshfs cannot mount here";
            ++mounted_;
        }
        return {};
    }

    TempDir root_, keys_;
    pid_t sshd_ = -1;
    int port_ = -1;
    int mounted_ = 0;
    std::string skip_;
};

const DataSet& dataSet() {
    static const DataSet data = DataSet::sample(2000, 9);
    return data;
}

// Run A on one client, run B on the other a moment later, at moments spread
// over a run's length, and in some trials one of them killed at a moment
// drawn at random (from a fixed seed).
TEST(NetworkShare, TwoClientsConvertingAtOnceLoseNothing) {
    Share share;
    if (!share.skipReason().empty()) GTEST_SKIP() << share.skipReason();
    Clock::duration full{};
    {
        dataSet().place(share.shared());
        TempDir logs;
        const auto t0 = Clock::now();
        const auto alone = test::HookedRun(share.mount(0), {}, logs).finish();
        full = Clock::now() - t0;
        ASSERT_EQ(alone.exitCode, 0) << alone.out;
        ASSERT_EQ(dataSet().stateOf(share.shared()), State::converted);
    }
    std::mt19937 random(20261221);
    constexpr int kTrials = 12;
    int replacedSeen = 0;
    for (int t = 0; t < kTrials; ++t) {
        const std::string name = "trial" + std::to_string(t);
        const std::string local = share.shared() + "/" + name;
        ::mkdir(local.c_str(), 0755);
        dataSet().place(local);
        const auto apart = full * t / kTrials / 2;
        const int kill = t % 3;  // 0: nobody, 1: A, 2: B
        const auto killAt = full * std::uniform_int_distribution<int>(0, 99)(random) / 100;
        SCOPED_TRACE("trial " + std::to_string(t) + ": B " + std::to_string(apart.count()) + " ns after A, killing " +
                     (kill == 0   ? "none"
                      : kill == 1 ? "A"
                                  : "B") +
                     " after " + std::to_string(killAt.count()));

        TempDir logsA, logsB;
        test::HookedRun a(share.mount(0) + "/" + name, {}, logsA);
        std::this_thread::sleep_for(apart);
        test::HookedRun b(share.mount(1) + "/" + name, {}, logsB);
        if (kill != 0) {
            std::this_thread::sleep_for(killAt);
            (kill == 1 ? a : b).kill();
        }
        const test::RunResult ends[] = {a.finish(), b.finish()};
        for (const test::RunResult& end : ends) {
            EXPECT_TRUE(end.exitCode == 0 || end.exitCode == 255 || end.exitCode == 128 + SIGKILL)
                << end.exitCode << ": " << end.out;
            if (end.out.find("CONVPASS at address 0006:0000") != std::string::npos) ++replacedSeen;
        }
        const State state = dataSet().stateOf(local);
        EXPECT_TRUE(state == State::oldIntact || state == State::newComplete || state == State::converted)
            << toString(state);
        if (ends[0].exitCode == 0 || ends[1].exitCode == 0) {
            EXPECT_EQ(state, State::converted) << toString(state);
        }
    }
    // Not a requirement, only what the trials reached.
    RecordProperty("workFileFoundReplaced", replacedSeen);
}

}  // namespace
}  // namespace datconv
