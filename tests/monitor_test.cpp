// The command monitor, driven through the real binary's standard input in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::SmallDisk;
using testing_support::TempDir;
using testing_support::write_file;

// The cartridge of every session: a reset jump, straight-line code with one counted loop, a call
// and an endless halt loop, then a few words that are only ever listed.
const char cart_source[] = R"(
        .org 0xFFFFFFF0
reset:  jr start                    ; 07000ff0
        .org 0x07000000
start:  movea 0x1234, r0, r5        ; 07000000
        movhi 0x0500, r0, r6        ; 07000004
        st.h r5, 16[r6]             ; 07000008  work RAM 05000010 <- 1234
        ld.h 16[r6], r8             ; 0700000c
        mov r5, r7                  ; 07000010
        mov -1, r9                  ; 07000012
        add 1, r9                   ; 07000014  zero and carry
        movea 3, r0, r10            ; 07000016
loop:   add -1, r10                 ; 0700001a
        bne loop                    ; 0700001c
        stsr psw, r11               ; 0700001e
        jal sub                     ; 07000020
        br done                     ; 07000024
sub:    movea 0x77, r0, r12         ; 07000026
        jmp [r31]                   ; 0700002a
done:   halt                        ; 0700002c
        br done                     ; 0700002e
        .hword 0x6c22               ; 07000030  not an instruction of this machine
        movbsu                      ; 07000032
        addf.s r6, r7               ; 07000034
        reti                        ; 07000038
        bstr 16                     ; 0700003a
        fpp 16, r1, r2              ; 0700003c
        .org 0x07000100
        .hword 0x1234, 0x00ff, 0xff00, 0xbeef
)";

std::vector<uint8_t> save_pattern() {
    std::vector<uint8_t> bytes(8192);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

// A folder holding the cartridge, its save file and the monitor commands.
struct Session {
    TempDir dir;
    std::string out;
    int status = -1;

    explicit Session(const std::string& commands, const char* source = cart_source) {
        v810::Assembled cart = v810::assemble(source, 0x1000);
        EXPECT_TRUE(cart.ok()) << cart.error;
        write_file(dir.file("cart.vb"), cart.image);
        write_file(dir.file("cart.ram"), save_pattern());
        write_file(dir.file("cmds.txt"), std::vector<uint8_t>(commands.begin(), commands.end()));
    }
    // The time limit only turns a monitor that never ends into a failure instead of a hang.
    void run(const std::string& options = "-debug") {
        status = run_command("cd '" + dir.path + "' && timeout 60 " HALCOT_BINARY " cart.vb " +
                                 options + " < cmds.txt",
                             &out);
    }
    std::string text(const std::string& name) const {
        std::vector<uint8_t> bytes = read_file(dir.file(name));
        return std::string(bytes.begin(), bytes.end());
    }
};

const char P[] = "\nV810-";
const char start_text[] = "halcot\nan emulator of the Nintendo Virtual Boy\n"
                          "\nfffffff0\tjr   \t\t-4080\n Beginning emulation, type ? for help\n";

std::string zero_registers() {
    std::string s;
    char line[80];
    for (int n = 0; n < 32; n += 4) {
        snprintf(line, sizeof line,
                 "\n$%02d 00000000, $%02d 00000000, $%02d 00000000, $%02d 00000000", n, n + 1,
                 n + 2, n + 3);
        s += line;
    }
    return s + "\n$PSW 00008000";
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(MonitorSession, WholeTranscript) {
    const std::string long_line(79, 'x');
    Session s("\n"
              " r\n"
              "?\n"
              "r\n"
              "U 7000000\n"
              "u\n"
              "t\n"
              "d\n"
              "d\n"
              "t 10\n"
              "u -1\n"
              "t 0\n"
              "t zz\n"
              "b 700002a\n"
              "b 700002e\n"
              "j 7000010\n"
              "i\n"
              "i x\n"
              "l\n"
              "l q\n"
              "l 3\n"
              "i 4\n"
              "b\n"
              "b g\n"
              "j\n"
              "m\n" +
              long_line + "r\n" + "q\n" + "r\n"); // nothing after q is read
    s.run();
    EXPECT_EQ(s.status, 0);
    const char* const transcript = HALCOT_SOURCE_DIR "/tests/data/monitor/session_expected.txt";
    // After a deliberate change of the monitor's output: rewrite the transcript, then read the
    // difference before committing it.
    if (getenv("HALCOT_REWRITE_TRANSCRIPT") != nullptr)
        write_file(transcript, std::vector<uint8_t>(s.out.begin(), s.out.end()));
    std::vector<uint8_t> expected = read_file(transcript);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(s.out, std::string(expected.begin(), expected.end()));

    // The four RAM images, exactly as the processor sees the regions.
    EXPECT_EQ(read_file(s.dir.file("ram_vip.bin")), std::vector<uint8_t>(262144, 0));
    EXPECT_EQ(read_file(s.dir.file("ram_sound.bin")), std::vector<uint8_t>(1536, 0));
    std::vector<uint8_t> work(65536, 0);
    work[0x10] = 0x34; // the program's halfword store
    work[0x11] = 0x12;
    EXPECT_EQ(read_file(s.dir.file("ram_sys.bin")), work);
    EXPECT_EQ(read_file(s.dir.file("ram_sram.bin")), save_pattern());
    // Reading cartridge RAM marks it used, so the save is written back at exit.
    EXPECT_EQ(read_file(s.dir.file("cart.ram")), save_pattern());
    // "l 3" lowered the threshold at once: the interrupt request after it is logged.
    std::string log = s.text("v810_err.txt");
    EXPECT_TRUE(ends_with(log, "\nInt atempt 4")) << log;
    EXPECT_EQ(log.find("\nInt atempt"), log.rfind("\nInt atempt"));
}

TEST(MonitorSession, EndOfInputEndsLikeQuit) {
    // The last line has no newline; it is still obeyed, then the end of input ends the monitor.
    Session s("r\nt");
    s.run();
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, std::string(start_text) + P + zero_registers() + "\nfffffff0\tjr   \t\t-4080" +
                         P + zero_registers() + "\n07000000\tmovea\t\t1234, $0, $5" + P);

    Session empty("");
    empty.run();
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, std::string(start_text) + P);
}

TEST(MonitorSession, RamFilesThatCannotBeWrittenAreReported) {
    // Every name taken by a folder: each file fails to open and the next is still tried.
    Session blocked("m\nq\n");
    for (const char* name : {"ram_vip.bin", "ram_sound.bin", "ram_sys.bin", "ram_sram.bin"})
        ASSERT_EQ(mkdir(blocked.dir.file(name).c_str(), 0755), 0);
    blocked.run();
    EXPECT_EQ(blocked.status, 0);
    EXPECT_EQ(blocked.out, std::string(start_text) + P +
                               "\nWriting memory to file..."
                               "\nError opening ram_vip.bin\nError opening ram_sound.bin"
                               "\nError opening ram_sys.bin\nError opening ram_sram.bin" +
                               P);

    // A file whose bytes cannot all be stored (video memory's 256 KB on a disk of 128 KB) is
    // reported the same way; the others are written in full.
    Session full("m\nq\n");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const char* name : {"cart.vb", "cart.ram", "cmds.txt"})
        files.emplace_back(name, read_file(full.dir.file(name)));
    const SmallDisk small(full.dir.path, 128);
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
    for (const auto& [name, bytes] : files)
        write_file(full.dir.file(name), bytes);
    ASSERT_EQ(mkdir(full.dir.file("ram_sys.bin").c_str(), 0755), 0);
    full.run();
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, std::string(start_text) + P +
                            "\nWriting memory to file...\nError opening ram_vip.bin"
                            "\nError opening ram_sys.bin" +
                            P);
    EXPECT_EQ(read_file(full.dir.file("ram_sound.bin")).size(), 1536u);
    EXPECT_EQ(read_file(full.dir.file("ram_sram.bin")), save_pattern());
}

// Addresses of the upper half are addresses like any other: the reset code and the interrupt
// entries live there, mirrored from the end of the image.
TEST(MonitorSession, UpperHalfAddressesAreReached) {
    const char source[] = R"(
        .org 0x07000000
start:  movhi 0x0200, r0, r10
        movea 2, r0, r11
        st.b r11, 0x18[r10]     ; TLB: the timer starts at 2
        st.b r0, 0x1C[r10]      ; THB
        ldsr r0, psw            ; accept interrupts
        movea 0x09, r0, r11
        st.b r11, 0x20[r10]     ; TCR: enabled, zero interrupt, step 1
idle:   br idle
        .org 0xFFFFFE10         ; the timer's interrupt entry
        movea 0x11, r0, r20
        movea 0x22, r0, r21     ; fffffe14
        reti                    ; fffffe18
        .org 0xFFFFFFF0
reset:  mov 5, r1
        jr start                ; fffffff2
)";
    Session s("b fffffff0\n" // the program counter after reset: nothing runs
              "u fffffff0\n" // the reset code
              "d fffffff0\n" // its bytes, the same as those of the image's last 16
              "d 07000ff0\n"
              "b fffffe10\n" // the interrupt handler's entry
              "b fffffe18\n" // further inside it
              "j ffffff00\n"
              "b 100000000\n" // more than 32 bits
              "b -2\n"        // no address
              "j -1\n"        // the program counter
              "t -1\n"        // a negative count runs nothing
              "l -5\n"        // decimal arguments keep their sign
              "q\n",
              source);
    s.run();
    EXPECT_EQ(s.status, 0) << s.out;
    // Each command's output, up to the next prompt.
    std::vector<std::string> replies;
    const size_t p = strlen(P);
    for (size_t at = s.out.find(P); at != std::string::npos;) {
        const size_t next = s.out.find(P, at + 1);
        replies.push_back(
            s.out.substr(at + p, next == std::string::npos ? std::string::npos : next - at - p));
        at = next;
    }
    ASSERT_EQ(replies.size(), 13u) << s.out;
    EXPECT_EQ(replies[0], zero_registers() + "\nfffffff0\tmov  \t\t5, $1");
    EXPECT_TRUE(replies[1].starts_with("\nfffffff0\tmov  \t\t5, $1\nfffffff2\tjr   \t\t-4082\n"))
        << replies[1];
    ASSERT_EQ(replies[2].size(), replies[3].size());
    EXPECT_EQ(replies[2].substr(0, 9), "\nfffffff0");
    EXPECT_EQ(replies[3].substr(0, 9), "\n07000ff0");
    // The first line's halfwords are the same bytes, read through the mirror.
    EXPECT_EQ(replies[2].substr(9, 40), replies[3].substr(9, 40));
    // The timer's interrupt entered the handler, whose first instruction ran in the same step:
    // the run stops right after it.
    EXPECT_NE(replies[4].find("$20 00000011, $21 00000000"), std::string::npos) << replies[4];
    EXPECT_TRUE(ends_with(replies[4], "\n07000e14\tmovea\t\t22, $0, $21")) << replies[4];
    EXPECT_NE(replies[5].find("$20 00000011, $21 00000022"), std::string::npos) << replies[5];
    EXPECT_TRUE(ends_with(replies[5], "\n07000e18\treti ")) << replies[5];
    EXPECT_EQ(replies[6].substr(0, 19), "PC set to ffffff00\n");
    EXPECT_EQ(replies[7], "Invalid address\n");
    EXPECT_EQ(replies[8], "Invalid address\n");
    EXPECT_EQ(replies[9].substr(0, 19), "PC set to ffffff00\n");
    EXPECT_TRUE(ends_with(replies[10], "\nffffff00\tmov  \t\t$0, $0")) << replies[10];
    EXPECT_EQ(replies[11], "Debug level -5 set\n");
}

// The instructions executed after the reset jump, in order.
const uint32_t traced[16] = {0x07000000, 0x07000004, 0x07000008, 0x0700000c, 0x07000010, 0x07000012,
                             0x07000014, 0x07000016, 0x0700001a, 0x0700001c, 0x0700001a, 0x0700001c,
                             0x0700001a, 0x0700001c, 0x0700001e, 0x07000020};
const char* line_at(uint32_t a) {
    switch (a) {
    case 0x07000000: return "movea\t\t1234, $0, $5";
    case 0x07000004: return "movhi\t\t500, $0, $6";
    case 0x07000008: return "st.h \t\t$5, 16[$6]";
    case 0x0700000c: return "ld.h \t\t16[$6], $8";
    case 0x07000010: return "mov  \t\t$5, $7";
    case 0x07000012: return "mov  \t\t-1, $9";
    case 0x07000014: return "add  \t\t1, $9";
    case 0x07000016: return "movea\t\t3, $0, $10";
    case 0x0700001a: return "add  \t\t-1, $10";
    case 0x0700001c: return "bne  \t\t-2";
    case 0x0700001e: return "stsr \t\t $s5, $11";
    case 0x07000020: return "jal  \t\t6";
    case 0x07000024: return "br   \t\t8";
    case 0x07000026: return "movea\t\t77, $0, $12";
    case 0x0700002a: return "jmp  \t\t[$31]";
    case 0x0700002c: return "halt ";
    case 0x0700002e: return "br   \t\t-2";
    case 0x07000ff0: return "jr   \t\t-4080";
    default: return "mov  \t\t$0, $0";
    }
}
std::string line(uint32_t a) {
    char head[16];
    snprintf(head, sizeof head, "\n%08x\t", a);
    return head + std::string(line_at(a));
}

TEST(MonitorSession, InvalidPcListsTheTraceOldestFirst) {
    Session s("l 6\nt 10\nj 5000000\nt\nq\n");
    s.run("-debug -disasm");
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("Debug level 6 set\n"), std::string::npos);
    EXPECT_NE(s.out.find("PC set to 05000000\n"), std::string::npos);
    // From reset, "t 10" runs the reset jump and the first fifteen traced instructions; the
    // ring then holds 83 slots never written, those sixteen and the stop.
    std::string expected = "\nPC Invalid 5000000";
    for (int i = 0; i < 83; ++i)
        expected += line(0);
    expected += line(0x07000ff0);
    for (int i = 0; i < 15; ++i)
        expected += line(traced[i]);
    expected += "\n05000000\tmov  \t\t$0, $0";
    std::string log = s.text("v810_err.txt");
    EXPECT_TRUE(ends_with(log, expected)) << log;
    // The stop ends the program at once: no exit listing, no save.
    EXPECT_EQ(log.find("\n07000ff0\tjr"), log.rfind("\n07000ff0\tjr"));
}

TEST(MonitorSession, DisasmListsEachExecutedAddressOnceAscending) {
    Session s("t 20\nq\n");
    s.run("-debug -disasm");
    EXPECT_EQ(s.status, 0);
    std::string expected;
    for (uint32_t a : {0x07000000, 0x07000004, 0x07000008, 0x0700000c, 0x07000010, 0x07000012,
                       0x07000014, 0x07000016, 0x0700001a, 0x0700001c, 0x0700001e, 0x07000020,
                       0x07000024, 0x07000026, 0x0700002a, 0x0700002c, 0x0700002e, 0x07000ff0})
        expected += line(a);
    std::string log = s.text("v810_err.txt");
    EXPECT_TRUE(ends_with(log, expected)) << log;
    EXPECT_EQ(log.find("\n07000000\t"), log.rfind("\n07000000\t"));
}

// A monitor fed through a pipe that stays open, so a test can signal it while it waits for a
// line or while it runs.
struct LiveMonitor {
    TempDir dir;
    pid_t pid = -1;
    int input = -1;

    explicit LiveMonitor(const char* source = cart_source) {
        v810::Assembled cart = v810::assemble(source, 0x1000);
        EXPECT_TRUE(cart.ok()) << cart.error;
        write_file(dir.file("cart.vb"), cart.image);
        signal(SIGPIPE, SIG_IGN); // a monitor that ended too early must fail the test, not kill it
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid(); // no controlling terminal: no key is ever waiting
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            dup2(fds[0], 0);
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            close(fds[0]);
            close(fds[1]);
            close(out);
            execl(HALCOT_BINARY, HALCOT_BINARY, "cart.vb", "-debug", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        input = fds[1];
    }
    ~LiveMonitor() {
        if (input >= 0) close(input);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void send(const std::string& text) {
        ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string out() const {
        std::vector<uint8_t> bytes = read_file(dir.file("stdout.txt"));
        return std::string(bytes.begin(), bytes.end());
    }
    size_t prompts() const {
        const std::string text = out();
        size_t n = 0;
        for (size_t at = text.find(P); at != std::string::npos; at = text.find(P, at + 1))
            ++n;
        return n;
    }
    // Polls for at most ten seconds.
    template <typename F> bool wait_for(F done) const {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // 'S' while blocked reading a line, 'R' while it runs instructions.
    char state() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close_paren = text.rfind(')');
        return close_paren != std::string::npos && close_paren + 2 < text.size()
                   ? text[close_paren + 2]
                   : '?';
    }
    bool waiting_for_line() const {
        return wait_for([this] { return state() == 'S'; });
    }
    // Still running a while after it was first seen running: well inside the run, past the
    // line read.
    bool running() const {
        if (!wait_for([this] { return state() == 'R'; })) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return state() == 'R';
    }
    // The start-up is over (the signal handlers are in place) and the first line is awaited.
    bool at_first_prompt() const {
        return wait_for([this] { return prompts() == 1; }) && waiting_for_line();
    }
    // The exit status, or -1 when the process does not end within ten seconds.
    int wait_exit() {
        int status = 0;
        bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// A program whose first four instructions (the reset entry's jump first) change cartridge RAM, so
// that the run has a save to write, and which then waits.
const char saving_cart_source[] = R"(
        .org 0xFFFFFFF0
reset:  jr start
        .org 0x07000000
start:  movhi 0x0600, r0, r6
        movea 0x55, r0, r5
        st.b r5, 0[r6]              ; cartridge RAM 06000000 <- 55
spin:   br spin
)";

TEST(MonitorSignals, StopWhileWaitingForALineEndsLikeQuit) {
    for (int signo : {SIGTERM, SIGINT}) {
        LiveMonitor m(saving_cart_source);
        ASSERT_GT(m.pid, 0);
        ASSERT_TRUE(m.at_first_prompt());
        // The game changes cartridge RAM: the normal shutdown then writes the save file.
        m.send("t 4\n");
        ASSERT_TRUE(m.wait_for([&] { return m.prompts() == 2; })) << m.out();
        ASSERT_TRUE(m.waiting_for_line());
        kill(m.pid, signo);
        EXPECT_EQ(m.wait_exit(), 0) << "signal " << signo;
        const std::vector<uint8_t> save = read_file(m.dir.file("cart.ram"));
        ASSERT_EQ(save.size(), 8192u) << "signal " << signo;
        EXPECT_EQ(save[0], 0x55) << "signal " << signo;
    }
}

TEST(MonitorSignals, InterruptEndsARunAndReturnsToThePrompt) {
    // A trace far too long to finish, and a breakpoint the program never reaches.
    for (const char* command : {"t 7fffffff\n", "b 7000100\n"}) {
        LiveMonitor m;
        ASSERT_GT(m.pid, 0);
        ASSERT_TRUE(m.at_first_prompt());
        m.send(command);
        ASSERT_TRUE(m.running());
        kill(m.pid, SIGINT);
        // The run shows where it stopped and the monitor takes commands again.
        ASSERT_TRUE(m.wait_for([&] { return m.prompts() == 2; })) << command << m.out();
        EXPECT_NE(m.out().find("\n$PSW "), std::string::npos) << m.out();
        ASSERT_TRUE(m.waiting_for_line()) << m.out();
        m.send("r\n");
        EXPECT_TRUE(m.wait_for([&] { return m.prompts() == 3; })) << m.out();
        m.send("q\n");
        EXPECT_EQ(m.wait_exit(), 0) << command;
    }
}

TEST(MonitorSignals, TerminateDuringARunEndsTheMonitor) {
    LiveMonitor m(saving_cart_source);
    ASSERT_GT(m.pid, 0);
    ASSERT_TRUE(m.at_first_prompt());
    m.send("t 4\nt 7fffffff\n");
    ASSERT_TRUE(m.wait_for([&] { return m.prompts() == 2; }));
    ASSERT_TRUE(m.running());
    kill(m.pid, SIGTERM);
    EXPECT_EQ(m.wait_exit(), 0);
    EXPECT_EQ(m.prompts(), 2u) << m.out();
    const std::vector<uint8_t> save = read_file(m.dir.file("cart.ram"));
    ASSERT_EQ(save.size(), 8192u);
    EXPECT_EQ(save[0], 0x55);
}

} // namespace
