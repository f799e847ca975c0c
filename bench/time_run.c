/* Starts a program, waits for it and writes "ns maxrss_kb cpu_ms" to a file:
 *
 *   datconv-time-run OUT PROGRAM [ARG...]
 *
 * A process's peak RSS includes the pages it held before its exec, so the
 * measured program must be started from a process this small (plain C,
 * static where the system allows), not from the benchmark itself, whose
 * sample data would be counted. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static double ms(struct timeval t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; }

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUT PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    double start = nowNs();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    double elapsed = nowNs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed with status %d\n", argv[2], status);
        return 1;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) return 1;
    fprintf(out, "%.0f %ld %.3f\n", elapsed, usage.ru_maxrss, ms(usage.ru_utime) + ms(usage.ru_stime));
    return fclose(out) == 0 ? 0 : 1;
}
