// Whole conversions on the disks users bring from the old PC, as Linux
// mounts them through FUSE: FAT (fusefat, which keeps no modes or owners and
// says ENOSYS), NTFS (ntfs-3g) and exFAT (exfat-fuse). Each disk is an image
// made here, attached to a loop device and mounted; this needs root, FUSE
// and loop devices, and the tests skip without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::RunResult;
using test::TempDir;

RunResult shell(const std::string& command) { return test::run("/bin/sh", {"-c", command}, "/"); }

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

struct FuseDisk {
    const char* name;
    std::vector<const char*> tools;
    const char* make;  // makes the file system in the image IMAGE
    const char* mount;  // mounts DEVICE at POINT
};

void PrintTo(const FuseDisk& disk, std::ostream* out) { *out << disk.name; }

std::string filled(std::string command, const std::string& key, const std::string& value) {
    for (auto at = command.find(key); at != std::string::npos; at = command.find(key, at + value.size()))
        command.replace(at, key.size(), value);
    return command;
}

// The image on a loop device, detached at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
        RunResult r = shell("losetup -f --show " + inQuotes(image));
        if (r.exitCode == 0) device_ = r.out.substr(0, r.out.find('\n'));
        error_ = r.err;
    }
    ~LoopDevice() {
        if (!device_.empty()) shell("losetup -d " + inQuotes(device_));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }

private:
    std::string device_;
    std::string error_;
};

// A mounted file system, unmounted at the end (before its directory goes).
class Mounted {
public:
    Mounted(const std::string& command, const std::string& point) : point_(point) {
        RunResult r = shell(command);
        mounted_ = r.exitCode == 0 && test::readFile("/proc/self/mounts").find(" " + point + " ") != std::string::npos;
        error_ = r.out + r.err;
    }
    ~Mounted() {
        if (mounted_) shell("umount " + inQuotes(point_) + " || fusermount -u " + inQuotes(point_));
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string point_;
    bool mounted_ = false;
    std::string error_;
};

class FuseDisks : public ::testing::TestWithParam<FuseDisk> {};

TEST_P(FuseDisks, ConvertsWholeOnTheMountedDisk) {
    const FuseDisk& disk = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse: FUSE is not available here";
    for (const char* tool : disk.tools)
        if (shell(std::string("command -v ") + tool).exitCode != 0)
            GTEST_SKIP() << tool << " is missing (Debian: fusefat, ntfs-3g, exfat-fuse, dosfstools, exfatprogs)";

    TempDir dir;
    const std::string image = dir / "disk.img";
    const std::string point = dir / "mnt";
    ASSERT_EQ(shell("truncate -s 64M " + inQuotes(image) + " && mkdir " + inQuotes(point)).exitCode, 0);
    RunResult made = shell(filled(disk.make, "IMAGE", inQuotes(image)));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const LoopDevice loop(image);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device to attach the image to: " << loop.error();
    const Mounted mounted(filled(filled(disk.mount, "DEVICE", inQuotes(loop.device())), "POINT", inQuotes(point)),
                          point);
    if (!mounted.mounted()) GTEST_SKIP() << "the " << disk.name << " image cannot be mounted here: " << mounted.error();

    const std::string files = point + "/old pc";
    RunResult sampled = test::run(DATCONV_SAMPLE, {files, "40", "9"}, "/");
    ASSERT_EQ(sampled.exitCode, 0) << sampled.err;
    // What the disk holds, converted by the literal model.
    const test::DataSet data =
        test::DataSet::of(test::readFile(files + "/data.dat"), test::readFile(files + "/comm.dat"));
    ASSERT_EQ(data.data.size(), 40u * 518u);
    ASSERT_EQ(data.converted.size(), 40u * 1743u);

    RunResult r = test::run(DATCONV_BINARY, {}, files);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(data.stateOf(files), test::DataSet::State::converted) << test::toString(data.stateOf(files));
}

INSTANTIATE_TEST_SUITE_P(
    Disks, FuseDisks,
    ::testing::Values(
        FuseDisk{"fat", {"mkfs.fat", "fusefat", "losetup"}, "mkfs.fat -F 16 IMAGE", "fusefat -o rw+ DEVICE POINT"},
        FuseDisk{"ntfs", {"mkntfs", "ntfs-3g", "losetup"}, "mkntfs -F -Q IMAGE", "ntfs-3g DEVICE POINT"},
        FuseDisk{"exfat",
                 {"mkfs.exfat", "mount.exfat-fuse", "losetup"},
                 "mkfs.exfat IMAGE",
                 "mount.exfat-fuse DEVICE POINT"}),
    [](const ::testing::TestParamInfo<FuseDisk>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace datconv
