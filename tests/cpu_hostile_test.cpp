// Random cartridges must never crash the processor: every run ends with its count done or with
// the invalid-PC stop, and the sanitizer build watches every access on the way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bus/hw_regs.h"
#include "cpu/cpu.h"
#include "frame/options.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

int marker_fd = -1;

// Runs at a normal exit; a sanitizer's report ends the process without it.
void write_marker() {
    const char ok = 'k';
    if (write(marker_fd, &ok, 1) != 1) _exit(3);
}

void run_random_program(uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t sizes[] = {3, 0x1001, 0x10000, 0x100000};
    std::vector<uint8_t> image(sizes[rng() % 4]);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    testing_support::reset_machine(image);
    for (uint32_t& r : machine.cpu.r)
        r = rng();
    for (uint32_t& r : machine.cpu.sysreg)
        r = rng();
    machine.cpu.sysreg[SR_PSW] &= ~PSW_NP; // let interrupts in now and then
    record_executed_addresses = (rng() & 1) != 0;
    machine.hw_regs.TCR = static_cast<uint8_t>(rng() | 0x01);
    for (int slice = 0; slice < 40; slice++) {
        const CpuStop stop = cpu_run(500, 1);
        if (stop == CPU_INVALID_PC) break;
        if (stop != CPU_COUNT_DONE) exit(2);
        if (rng() % 4 == 0) cpu_interrupt(rng() % 20);
    }
    visited_list_collect();
}

TEST(HostilePrograms, RandomCartridgesNeverCrashTheProcessor) {
    for (uint32_t seed = 1; seed <= 150; seed++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            marker_fd = fds[1];
            atexit(write_marker);
            run_random_program(seed);
            exit(0);
        }
        close(fds[1]);
        char marker = 0;
        const bool clean_end = read(fds[0], &marker, 1) == 1 && marker == 'k';
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "seed " << seed << " died of signal " << WTERMSIG(status);
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(clean_end && code == 0) << "seed " << seed << " status " << code;
    }
}

} // namespace
