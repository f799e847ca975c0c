/* The floor a run is measured against: the job's file work and nothing
 * else. It reads data.dat and comm.dat, reserves the room of the new
 * data.dat in a fresh data.tmp and writes as many bytes to it, and puts it
 * in place with the same syncs in the same order as datconv: fsync the work
 * file, rename it over data.dat, sync the directory, delete comm.dat, sync
 * the directory. No conversion: the bytes written are whatever was last
 * read. No converter that keeps the run's promises can beat it, so a ratio
 * against it is against the job's physical cost.
 *
 *   datconv-floor [--no-reserve]
 *
 * The reservation is part of the job: without it a full disk would be found
 * a batch of writes late. --no-reserve leaves it out, to show what it costs
 * (on tmpfs, several percent; on ext4 it saves more than it costs, so a floor
 * without it is no floor there).
 *
 * Plain C, no buffered streams, statically linked where the system allows: it pays no
 * loader and no library start-up. */
#define _GNU_SOURCE /* fallocate */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h> /* rename only */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 256 * 1024, kOldSize = 518, kCommSize = 802, kNewSize = 1743 };

static char buffer[kBlock];

static int fail(const char* what) {
    static const char prefix[] = "datconv-floor: failed: ";
    unsigned long n = 0;
    while (what[n]) ++n;
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, what, n);
    (void)!write(2, "\n", 1);
    return 1;
}

static int writeAll(int fd, const char* p, long n) {
    while (n > 0) {
        long w = write(fd, p, (unsigned long)n);
        if (w <= 0) return -1;
        p += w;
        n -= w;
    }
    return 0;
}

/* comm.dat's records decide the count, rounded to nearest as datconv does:
 * off by one record at most, which is noise at every size measured. */
static long outputBytes(long commLength) { return (commLength + kCommSize / 2) / kCommSize * kNewSize; }

int main(int argc, char** argv) {
    const int reserve = argc == 1;
    if (!reserve && (argc != 2 || strcmp(argv[1], "--no-reserve") != 0))
        return fail("usage: datconv-floor [--no-reserve]");
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail("open .");
    int data = open("data.dat", O_RDONLY | O_CLOEXEC);
    int comm = open("comm.dat", O_RDONLY | O_CLOEXEC);
    if (data < 0 || comm < 0) return fail("open data.dat, comm.dat");
    struct stat st;
    if (fstat(comm, &st) != 0) return fail("fstat comm.dat");
    long left = outputBytes((long)st.st_size);
    int out = open("data.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return fail("create data.tmp");
    /* As the run reserves: the length unchanged, and only a lack of room is
     * a failure (a file system that cannot reserve is written all the same). */
    if (reserve && left > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, left) != 0 && errno == ENOSPC)
        return fail("reserve data.tmp");
    /* Both inputs are read through once, a block of each at a time, and the
     * output that block of comm.dat makes is written as the reads go, as the
     * pass does. */
    for (int more = 1; more;) {
        long c = read(comm, buffer, kBlock);
        long d = read(data, buffer, kBlock);
        if (c < 0 || d < 0) return fail("read");
        more = c > 0 || d > 0;
        long n = more ? c / kCommSize * kNewSize : left;
        if (n > left) n = left;
        for (long done = 0; done < n; done += kBlock) {
            long chunk = n - done < kBlock ? n - done : kBlock;
            if (writeAll(out, buffer, chunk) != 0) return fail("write data.tmp");
        }
        left -= n;
    }
    if (fsync(out) != 0 || close(out) != 0) return fail("sync data.tmp");
    close(data);
    close(comm);
    /* The rename on disk before the deletion: a power cut never keeps the
     * old data.dat and loses comm.dat. */
    if (rename("data.tmp", "data.dat") != 0 || fsync(dir) != 0) return fail("replace data.dat");
    if (unlink("comm.dat") != 0 || fsync(dir) != 0) return fail("delete comm.dat");
    close(dir);
    return 0;
}
