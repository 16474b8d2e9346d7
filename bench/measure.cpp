// SPDX-License-Identifier: MIT
// omfpeek-measure: runs one program and reports its wall time and peak memory.
//
//   omfpeek-measure REPORT SECONDS PROG [ARG...]
//
// Runs PROG with the given arguments and this process's standard streams,
// kills it with SIGALRM after SECONDS, and writes one line to REPORT:
//   <wait status> <peak resident KiB> <wall nanoseconds> <CPU nanoseconds>
// where the CPU time is user plus system time.
//
// The benchmark needs this small middleman because Linux carries a process's
// peak-RSS figure across execve: a program started straight from the Python
// harness would report at least the interpreter's own 20 MiB. Started from
// here, the floor is this tiny program's footprint.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s REPORT SECONDS PROG [ARG...]\n", argv[0]);
        return 2;
    }
    const char* report = argv[1];
    unsigned seconds = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));

    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        // The alarm survives execve; its default action ends an overlong run.
        if (seconds) alarm(seconds);
        execv(argv[3], argv + 3);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[3], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);

    std::FILE* f = std::fopen(report, "w");
    if (!f) {
        std::perror(report);
        return 2;
    }
    long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    std::fprintf(f, "%d %ld %lld %lld\n", status, usage.ru_maxrss, ns, cpu);
    return std::fclose(f) == 0 ? 0 : 2;
}
