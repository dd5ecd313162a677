// One run of a built program as a child process for the benchmarks: its
// standard input /dev/null, its output and errors into files of a scratch
// folder, optionally pinned to chosen cores; its wall time, CPU time and
// peak memory, or what failed (never a time for a run that failed).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    bool ok = false;
    double seconds = 0, cpu = 0;
    long peakMiB = 0;     // the child's peak resident memory
    std::string message;  // what failed: the first line of its standard error, or why it did not run
};

// args[0] is the program's path; pin, when given, the cores it runs on.
inline ChildRun runChild(std::vector<std::string> args, const std::string& dir, const cpu_set_t* pin = nullptr) {
    ChildRun r;
    const std::string& path = args.front();
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (pin != nullptr && sched_setaffinity(0, sizeof *pin, pin) != 0) _exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid) status = -1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.peakMiB = u.ru_maxrss / 1024;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) {
        std::ifstream in(dir + "/stderr");
        std::string err;
        std::getline(in, err);
        if (WIFSIGNALED(status))
            r.message = std::string("ended by ") + strsignal(WTERMSIG(status)) + (err.empty() ? "" : ": " + err);
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            r.message = path + " could not be run";
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
            r.message = "the run could not be pinned to its cores";
        else
            r.message = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                        (err.empty() ? "" : ": " + err);
    }
    return r;
}

// The --clusters argument of four clusters over `groups` groups in order.
inline std::string clusterArgument(int groups) {
    std::string lines;
    for (int c = 0; c < 4; ++c) {
        const int first = groups * c / 4 + 1, last = groups * (c + 1) / 4;
        lines += (c ? ";" : "") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
    }
    return lines;
}

}  // namespace bench
