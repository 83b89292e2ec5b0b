// The monitor in console mode ("-debug -console"), driven through the real binary's standard
// input: breakpoints, watchpoints, event stops, memory and register writes, symbols.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"

namespace {

using testing_support::file_exists;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

// A store and a load of work RAM, a call, then the VIP's FRAMESTART interrupt, the timer and a
// hardware keypad read and the drawing set going, and an endless loop the interrupt breaks into.
const char cart_source[] = R"(
        .org 0xFFFFFE40
vipint: jr vip_handler
        .org 0xFFFFFFF0
reset:  jr start
        .org 0x07000000
start:  movhi 0x0500, r0, r6
        movea 3, r0, r5
store:  st.h r5, 16[r6]
load:   ld.h 16[r6], r7
call:   jal sub
after:  movea 0x77, r0, r13
        li 0x0005F800, r8
        movea 0x10, r0, r9
        st.h r9, 2[r8]
        movhi 0x0200, r0, r11
        movea 5, r0, r9
        st.b r9, 0x18[r11]
        st.b r0, 0x1c[r11]
        movea 1, r0, r9
        st.b r9, 0x20[r11]
        movea 4, r0, r9
        st.b r9, 0x28[r11]
        movea 2, r0, r9
        st.h r9, 0x42[r8]
        ldsr r0, psw
loop:   add 1, r10
        br loop
sub:    movea 0x42, r0, r12
        jmp [r31]
vip_handler:
        add 1, r20
inside: movea -1, r0, r9
        st.h r9, 4[r8]
        reti
)";

std::string hex8(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Puts each "{label}" of the text as the label's address.
std::string with_labels(std::string text, const v810::Assembled& cart) {
    for (const auto& [name, address] : cart.labels) {
        const std::string key = "{" + name + "}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), hex8(address));
    }
    return text;
}

struct MonitorRun {
    std::string out;
    std::string err;
    int status;
};

MonitorRun run_monitor(const std::string& commands, const std::string& options = "",
                       const std::vector<uint8_t>* symbols = nullptr,
                       const char* source = cart_source) {
    TempDir dir;
    const v810::Assembled cart = v810::assemble(source, 0x1000);
    EXPECT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("cart.vb"), cart.image);
    const std::string script = with_labels(commands, cart);
    write_file(dir.file("cmds.txt"), std::vector<uint8_t>(script.begin(), script.end()));
    std::string extra = options;
    if (symbols != nullptr) {
        write_file(dir.file("cart.sym"), *symbols);
        extra += " -symbols cart.sym";
    }
    MonitorRun r;
    r.status = run_command("cd '" + dir.path +
                               "' && timeout 60 " HALCOT_BINARY " cart.vb -debug -console " +
                               extra + " < cmds.txt 2> err.txt",
                           &r.out);
    const std::vector<uint8_t> err = testing_support::read_file(dir.file("err.txt"));
    r.err.assign(err.begin(), err.end());
    return r;
}

// Each expected piece must come in this order in the output.
void expect_in_order(const std::string& out, const std::vector<std::string>& pieces) {
    size_t from = 0;
    for (const std::string& piece : pieces) {
        const size_t at = out.find(piece, from);
        ASSERT_NE(at, std::string::npos)
            << "missing after offset " << from << ": " << piece << "\n--- output ---\n"
            << out;
        from = at + piece.size();
    }
}

struct Case {
    const char* name;
    const char* script;
    std::vector<const char*> expected;
};

const Case cases[] = {
    {"BreakpointsAreAddedListedAndCleared",
     "ba {after}\nba {loop}\nbl\nbc 1\nbl\nbc *\nbl\nbc 9\nq\n",
     {"Breakpoint 1 at {after}", "Breakpoint 2 at {loop}", " 1 break {after}", " 2 break {loop}",
      "Cleared 1", " 2 break {loop}", "Cleared all", "No breakpoints", "No breakpoint 9"}},
    {"GoStopsAtABreakpoint", "ba {after}\ng\n", {"breakpoint 1 at {after}", "\n{after}\tmovea"}},
    {"BreakpointInsideTheInterruptHandler",
     "ba {inside}\ng\nr\n",
     {"breakpoint 1 at {inside}", "$20 00000001"}},
    {"WriteWatchpointStopsAtTheStore",
     "ww 05000010 2\nbl\ng\n",
     {"Watchpoint 1 write 05000010-05000011", " 1 write 05000010-05000011",
      "write 05000010.h = 0003 at {store}", "\n{load}\tld.h"}},
    {"WriteWatchpointOfAnotherValueDoesNotStop",
     "ww 05000010 2 4\nba {after}\ng\n",
     {"breakpoint 2 at {after}"}},
    {"ReadWatchpointStopsAtTheLoad",
     "wr 05000010\ng\n",
     {"read 05000010.h = 0003 at {load}", "\n{call}\tjal"}},
    {"WatchpointThroughAMirrorOfWorkRam",
     "ww 05030010 2\ng\n",
     {"write 05000010.h = 0003 at {store}"}},
    {"StepOverRunsTheCallToItsReturn", "b {call}\nn\nr\n", {"\n{after}\tmovea", "$12 00000042"}},
    {"StepOverAnythingElseIsOneStep", "n\n", {"\n{start}\tmovhi"}},
    {"MemoryEditsGoThroughTheBus",
     "eb 05000100 12 34\neh 05000104 beef\new 05000108 cafef00d\nd 05000100\n",
     {"Wrote 2 at 05000100", "Wrote 1 at 05000104", "Wrote 1 at 05000108",
      "05000100  3412 0000 beef 0000  f00d cafe"}},
    {"RegistersAreSetByName",
     "rs r7 1234\nrs pc {sub}\nrs psw 0\nrs x1 0\nr\n",
     {"r7 set to 00001234", "pc set to {sub}", "psw set to 00000000", "Unknown register x1",
      "$04 00000000, $05 00000000, $06 00000000, $07 00001234", "\n{sub}\tmovea"}},
    {"RegisterDumpShowsTheClock", "r\nt 3\nr\n", {"\ncycle 0 frame 0 ", "\ncycle ", "frame 0 "}},
    {"EventFramestart", "ev framestart\n", {"event framestart at "}},
    {"EventGamestart", "ev gamestart\n", {"event gamestart at "}},
    {"EventEyeScans", "ev lfbend\nev rfbend\n", {"event lfbend at ", "event rfbend at "}},
    {"EventXpend", "b {loop}\nev xpend\n", {"event xpend at "}},
    {"EventTimer", "b {loop}\nev timer\n", {"event timer at "}},
    {"EventKeypad", "b {loop}\nev keypad\n", {"event keypad at "}},
    {"EventInterruptEntry", "ev int\n", {"event int at fffffe40", "\nfffffe40\tjr"}},
    {"UnknownEvent", "ev nothing\n", {"Unknown event nothing"}},
    {"ListingShowsBranchTargets", "u {loop} 2\n", {"\n{loop}\tadd", "\t; {loop}"}},
    {"HelpListsTheConsoleCommands", "?\n", {"ba address", "ww address", "ev name"}},
};

class ConsoleMonitor : public testing::TestWithParam<Case> {};

TEST_P(ConsoleMonitor, Transcript) {
    const Case& c = GetParam();
    const v810::Assembled cart = v810::assemble(cart_source, 0x1000);
    const MonitorRun r = run_monitor(c.script);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> pieces;
    for (const char* piece : c.expected)
        pieces.push_back(with_labels(piece, cart));
    expect_in_order(r.out, pieces);
}

INSTANTIATE_TEST_SUITE_P(Commands, ConsoleMonitor, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two full-screen affine worlds take far longer to draw than a frame lasts: the second GAMESTART
// finds the drawing busy.
const char overrun_source[] = R"(
        .org 0xFFFFFFF0
reset:  jr start
        .org 0x07000000
start:  li 0x0003DBA0, r6           ; world 29: the end of the list
        movea 0x40, r0, r7
        st.h r7, 0[r6]
        li 0xE000, r7               ; worlds 30 and 31: affine, both eyes, 383 x 223
        st.h r7, 0x20[r6]
        st.h r7, 0x40[r6]
        movea 383, r0, r7
        st.h r7, 0x2E[r6]
        st.h r7, 0x4E[r6]
        movea 223, r0, r7
        st.h r7, 0x30[r6]
        st.h r7, 0x50[r6]
        li 0x0005F800, r6
        mov 2, r7
        st.h r7, 0x42[r6]           ; XPEN
spin:   br spin
)";

TEST(ConsoleMonitorEvents, TimeerrComesWhenTheDrawingOverruns) {
    const v810::Assembled cart = v810::assemble(overrun_source, 0x1000);
    ASSERT_TRUE(cart.ok()) << cart.error;
    const MonitorRun r = run_monitor("ev timeerr\nr\nd 0005f800\n", "", nullptr, overrun_source);
    EXPECT_EQ(r.status, 0);
    // At the third FRAMESTART, halfway through the drawing begun at the second; INTPND holds
    // TIMEERR besides SBHIT (SBCMP 0), FRAMESTART, GAMESTART and the two eyes' ends.
    expect_in_order(r.out, {with_labels("event timeerr at {spin}", cart),
                            "\ncycle 800000 frame 2 drawing strip 14", "\n0005f800  a01e"});
}

// Ctrl-C during "g" stops the run, and the monitor goes on with its next command.
TEST(ConsoleMonitorInterrupt, CtrlCStopsGoAndTheMonitorGoesOn) {
    TempDir dir;
    const v810::Assembled cart = v810::assemble(cart_source, 0x1000);
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("cart.vb"), cart.image);
    testing_support::ProgramRun run;
    testing_support::start(run, dir, "cart.vb", {"-debug", "-console"}, nullptr, true);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.send("g\n"));
    // The run is under way once the prompt has taken "g"; a moment later it is deep in the loop.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return testing_support::output_of(run).find("\nV810-") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    ASSERT_TRUE(testing_support::wait_until([&] {
        return testing_support::output_of(run).find("stopped at ") != std::string::npos;
    })) << testing_support::output_of(run);
    ASSERT_TRUE(run.send("r\nq\n"));
    EXPECT_EQ(testing_support::wait_exit(run), 0);
    const std::string out = testing_support::output_of(run);
    // Stopped in the loop or its interrupt handler, some frames on, and "r" still answered.
    const size_t at = out.find("stopped at ");
    ASSERT_NE(at, std::string::npos) << out;
    const uint32_t pc = static_cast<uint32_t>(std::stoul(out.substr(at + 11, 8), nullptr, 16));
    EXPECT_TRUE((pc >= cart.label("loop") && pc < cart.label("sub")) ||
                pc >= cart.label("vip_handler"))
        << out;
    expect_in_order(out.substr(at), {"\nV810-", "\ncycle ", "\nV810-"});
    EXPECT_EQ(out.find(" frame 0 ", at), std::string::npos) << out;
}

// Esc typed on the terminal stops "g" too; the commands come from a file, the key from the
// terminal the monitor polls.
TEST(ConsoleMonitorInterrupt, EscOnTheTerminalStopsGo) {
    if (run_command("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "script (util-linux) not installed";
    TempDir dir;
    const v810::Assembled cart = v810::assemble(cart_source, 0x1000);
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("cart.vb"), cart.image);
    const std::string commands = "g\nr\nq\n";
    write_file(dir.file("cmds.txt"), std::vector<uint8_t>(commands.begin(), commands.end()));
    std::string out;
    EXPECT_EQ(run_command("cd '" + dir.path + "' && printf '\\033' | timeout 60 script -qec '" +
                              HALCOT_BINARY + " cart.vb -debug -console < cmds.txt' /dev/null",
                          &out),
              0);
    std::erase(out, '\r');
    expect_in_order(out, {"stopped at ", "\nV810-", "\ncycle ", "\nV810-"});
}

// The default mode's help lists none of console mode's commands.
TEST(ConsoleMonitorDefaultMode, HelpHasNoConsoleCommands) {
    TempDir dir;
    const v810::Assembled cart = v810::assemble(cart_source, 0x1000);
    write_file(dir.file("cart.vb"), cart.image);
    write_file(dir.file("cmds.txt"), {'?', '\n', 'e', 'v', ' ', 'i', 'n', 't', '\n'});
    std::string out;
    run_command("cd '" + dir.path + "' && timeout 60 " HALCOT_BINARY " cart.vb -debug < cmds.txt",
                &out);
    EXPECT_EQ(out.find("ba address"), std::string::npos);
    EXPECT_EQ(out.find("event"), std::string::npos);
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ConsoleMonitorSymbols, TextListNamesAddressesAndTargets) {
    const v810::Assembled cart = v810::assemble(cart_source, 0x1000);
    const std::vector<uint8_t> list = bytes_of(
        with_labels("{sub} T sub_routine\n{loop} t main_loop\n{vip_handler} on_frame\n", cart));
    const MonitorRun r = run_monitor("ba sub_routine\ng\nu main_loop\n", "", &list);
    EXPECT_EQ(r.err, "");
    expect_in_order(r.out, {with_labels("breakpoint 1 at {sub}", cart),
                            "sub_routine:", "main_loop:", "\t; main_loop", "on_frame:"});
}

TEST(ConsoleMonitorSymbols, BrokenFilesGetOneLineAndNoSymbols) {
    std::vector<uint8_t> elf_header(52, 0);
    elf_header[0] = 0x7f, elf_header[1] = 'E', elf_header[2] = 'L', elf_header[3] = 'F';
    elf_header[4] = 1, elf_header[5] = 1;
    std::vector<uint8_t> outside = elf_header; // one section header, far past the end
    outside[32] = 0x00, outside[33] = 0x10;    // shoff 0x1000
    outside[46] = 40, outside[48] = 1;
    std::vector<uint8_t> symtab_outside = elf_header;
    symtab_outside[32] = 52, symtab_outside[46] = 40, symtab_outside[48] = 1;
    symtab_outside.resize(52 + 40, 0);
    symtab_outside[52 + 4] = 2;                                     // SHT_SYMTAB
    symtab_outside[52 + 16] = 0x00, symtab_outside[52 + 17] = 0x20; // offset 0x2000
    symtab_outside[52 + 20] = 16;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } broken[] = {
        {"truncated ELF", std::vector<uint8_t>(elf_header.begin(), elf_header.begin() + 20),
         "truncated ELF header"},
        {"big-endian",
         [&] {
             std::vector<uint8_t> b = elf_header;
             b[5] = 2;
             return b;
         }(),
         "not a 32-bit little-endian ELF"},
        {"section headers outside", outside, "section headers outside the file"},
        {"symbol table outside", symtab_outside, "symbol table outside the file"},
        {"bad line", bytes_of("07000000 T start\nnot an address line at all\n"),
         "bad symbol line 2"},
        {"bad address", bytes_of("0700zz00 start\n"), "bad symbol line 1"},
        {"empty", bytes_of("\n\n"), "no symbols"},
    };
    for (const auto& b : broken) {
        const MonitorRun r = run_monitor("ba start\nr\n", "", &b.bytes);
        EXPECT_EQ(r.err, std::string("error: cart.sym: ") + b.error + "\n") << b.name;
        // The monitor goes on, without the names.
        EXPECT_NE(r.out.find("Invalid address"), std::string::npos) << b.name;
        EXPECT_NE(r.out.find("\ncycle 0 frame 0"), std::string::npos) << b.name;
    }
}

// The real game's debug build and its ELF, when they are there.
const char game[] = "../shared/roms/capitan-sevilla-3d-tools.vb";
const char game_elf[] = "../shared/roms/capitan-sevilla-3d-tools.elf";

std::string source_path(const char* relative) {
    return std::string(HALCOT_SOURCE_DIR) + "/" + relative;
}

MonitorRun run_game(const std::string& commands) {
    TempDir dir;
    write_file(dir.file("cmds.txt"), bytes_of(commands));
    MonitorRun r;
    r.status = run_command("cd '" + dir.path + "' && timeout 120 " HALCOT_BINARY " '" +
                               source_path(game) + "' -debug -console -symbols '" +
                               source_path(game_elf) + "' < cmds.txt 2> err.txt",
                           &r.out);
    return r;
}

TEST(ConsoleMonitorGame, NamedFunctionBreakpointAndWorkRamWatchpoint) {
    if (!file_exists(source_path(game)) || !file_exists(source_path(game_elf)))
        GTEST_SKIP() << "the game is not there";
    // The engine's start-up copies its data into work RAM: the seed's first store.
    const MonitorRun r = run_game("ww _seed___5837 4\ng\nbc *\nba _VIPManager_interruptHandler\ng\n"
                                  "u _VIPManager_interruptHandler\nu\nu\n");
    expect_in_order(r.out, {"Watchpoint 1 write 05000144-05000147", "write 05000144.",
                            "breakpoint 1 at 07030804",
                            "_VIPManager_interruptHandler:", "\n07030804\taddi"});
    EXPECT_NE(r.out.find("\t; _VIPManager_interruptHandler+"), std::string::npos);
}

// A watchpoint of a value on the engine's own variable: past the start-up's clearing of it, the
// VIP manager's constructor stores the first frame-buffer set.
TEST(ConsoleMonitorGame, ValueWatchpointStopsAtTheEnginesStore) {
    if (!file_exists(source_path(game)) || !file_exists(source_path(game_elf)))
        GTEST_SKIP() << "the game is not there";
    const MonitorRun r = run_game("ww __currentDrawingFrameBufferSet 4 3bd08\ng\nu 0703052c\n");
    expect_in_order(r.out, {"Watchpoint 1 write 0500d060-0500d063",
                            "write 0500d060.w = 0003bd08 at 0703052c",
                            "\n0703052c\tst.w \t\t$11, -12192[$10]"});
}

// The engine shows its "VIP Overtime!" screen from its VIP interrupt when a drawing overran: the
// instruction at 07030b2c takes the text's address. On the console's model 400 frames (8 s)
// pass without it.
TEST(ConsoleMonitorGame, SceneRunsWithoutVipOvertime) {
    if (!file_exists(source_path(game)) || !file_exists(source_path(game_elf)))
        GTEST_SKIP() << "the game is not there";
    std::string commands = "ba 07030b2c\n";
    for (int i = 0; i < 400; i++)
        commands += "ev rfbend\n";
    commands += "r\n";
    const MonitorRun r = run_game(commands);
    EXPECT_EQ(r.out.find("breakpoint 1"), std::string::npos);
    EXPECT_NE(r.out.find("frame 399 "), std::string::npos);
}

} // namespace

namespace {

// "-warn": one small program per kind, and one that raises none. The illegal-opcode handler
// returns past the halfword; the zero division comes before the PSW is set, so it stops the
// processor as a fatal exception would.
struct WarnCase {
    const char* name;
    const char* body; // placed at "start:", after a reset jump
    const char* expected_stderr;
};

const WarnCase warn_cases[] = {
    {"IllegalOpcode", "start: ldsr r0, psw\nbad: .hword 0x6c22\n.hword 0x6c22\nhalt\n",
     "warn: illegal-opcode at PC {bad} address {bad}\nwarn: illegal-opcode 2 times\n"},
    {"ZeroDivision", "start: mov 1, r5\nzero: div r0, r5\nhalt\n",
     "warn: zero-division at PC {zero} address {zero}\nwarn: zero-division 1 times\n"},
    {"UnmappedAccess",
     "start: movhi 0x0300, r0, r6\nmovhi 0x0100, r0, r8\nbad: ld.w 0[r6], r7\nst.w r7, "
     "0x600[r8]\nhalt\n",
     "warn: unmapped-access at PC {bad} address 03000000\nwarn: unmapped-access 2 times\n"},
    {"KeypadReadEarly",
     "start: movhi 0x0200, r0, r6\nmovea 0x84, r0, r7\nst.b r7, 0x28[r6]\n"
     "early: ld.b 0x10[r6], r7\nwait: ld.b 0x28[r6], r8\nandi 2, r8, r8\nbne wait\n"
     "ld.b 0x10[r6], r7\nld.b 0x14[r6], r7\nhalt\n",
     "warn: keypad-read-early at PC {early} address 02000010\nwarn: keypad-read-early 1 times\n"},
    {"WaveWriteWhilePlaying",
     "start: movhi 0x0100, r0, r6\nmovea 0x80, r0, r7\nst.b r7, 0x400[r6]\n"
     "wave: st.b r7, 4[r6]\nhalt\n",
     "warn: wave-write-while-playing at PC {wave} address 01000004\n"
     "warn: wave-write-while-playing 1 times\n"},
    // Drawing starts at the next GAMESTART, into pair 0 first.
    {"DrawingBufferStore",
     "start: movhi 6, r0, r6\nmovea 0xF800, r6, r6\nmov 2, r7\nst.h r7, 0x42[r6]\n"
     "wait: ld.h 0x40[r6], r7\nandi 4, r7, r7\nbe wait\nstore: st.h r0, 0x10[r0]\n"
     "st.h r0, 0x8010[r0]\nspin: br spin\n",
     "warn: drawing-buffer-store at PC {store} address 00000010\n"
     "warn: drawing-buffer-store 1 times\n"},
    {"VramStoreWhileDrawing",
     "start: movhi 6, r0, r6\nmovea 0xF800, r6, r6\nmov 2, r7\nst.h r7, 0x42[r6]\n"
     "wait: ld.h 0x40[r6], r7\nandi 4, r7, r7\nbe wait\nstore: st.h r0, 0x6000[r0]\n"
     "spin: br spin\n",
     "warn: vram-store-while-drawing at PC {store} address 00006000\n"
     "warn: vram-store-while-drawing 1 times\n"},
    // One full-screen affine world takes longer to draw than a frame lasts: every other
    // GAMESTART of the run finds the drawing busy.
    {"Overrun",
     "start: movhi 4, r0, r6\nmovea 0xDBC0, r6, r6\nmovea 0x40, r0, r7\nst.h r7, 0[r6]\n"
     "movea 0xA000, r0, r7\nst.h r7, 0x20[r6]\nmovea 383, r0, r7\nst.h r7, 0x2E[r6]\n"
     "movea 223, r0, r7\nst.h r7, 0x30[r6]\nmovhi 6, r0, r6\nmovea 0xF800, r6, r6\n"
     "mov 2, r7\nst.h r7, 0x42[r6]\nspin: br spin\n",
     "warn: overrun at PC {spin} address 0005f800\nwarn: overrun 3 times\n"},
    // The processor drops the low bits: the word is read from 05000000, the halfword stored at
    // 05000000.
    {"MisalignedAccess",
     "start: movhi 0x0500, r0, r6\nbad: ld.w 2[r6], r7\nst.h r7, 1[r6]\nld.w 0[r6], r7\nhalt\n",
     "warn: misaligned-access at PC {bad} address 05000002\nwarn: misaligned-access 2 times\n"},
    // DPRST in two writes in a row: the program keeps the reset in what it writes.
    {"DisplayResetLeftSet",
     "start: movhi 6, r0, r6\nmovea 0xF800, r6, r6\nmovea 0x0303, r0, r7\n"
     "st.h r7, 0x22[r6]\nbad: st.h r7, 0x22[r6]\nmov 3, r7\nst.h r7, 0x42[r6]\n"
     "st.h r7, 0x42[r6]\nhalt\n",
     "warn: display-control at PC {bad} address 0005f822\nwarn: display-control 2 times\n"},
    // The display turned off while the left eye shows the pair drawn in the frame before.
    {"DisplayOffWhileShown",
     "start: movhi 6, r0, r6\nmovea 0xF800, r6, r6\nmovea 0x0302, r0, r7\nst.h r7, 0x22[r6]\n"
     "mov 2, r7\nst.h r7, 0x42[r6]\nwait: ld.h 0x20[r6], r7\nandi 0x3C, r7, r7\nbe wait\n"
     "off: st.h r0, 0x22[r6]\nspin: br spin\n",
     "warn: display-control at PC {off} address 0005f822\nwarn: display-control 1 times\n"},
    // What the console does as the program expects: the keys read once the hardware read ends,
    // wave tables written before a channel plays, video memory while the VIP is idle and the
    // pair not being drawn.
    {"CleanProgram",
     "start: movhi 6, r0, r6\nmovea 0xF800, r6, r6\nmov 1, r7\nst.h r7, 0x22[r6]\n"
     "st.h r7, 0x42[r6]\nmovea 0x0302, r0, r7\nst.h r7, 0x22[r6]\nmovhi 0x0500, r0, r6\n"
     "ld.w 4[r6], r7\nst.h r7, 2[r6]\n"
     "mov 1, r5\nmov 1, r6\ndiv r6, r5\nmovhi 0x0200, r0, r6\nmovea 0x84, r0, r7\n"
     "st.b r7, 0x28[r6]\npad: ld.b 0x28[r6], r8\nandi 2, r8, r8\nbne pad\n"
     "ld.b 0x10[r6], r7\nmovhi 0x0100, r0, r6\nst.b r5, 4[r6]\n"
     "st.h r0, 0x6000[r0]\nmovhi 6, r0, r6\nmovea 0xF800, r6, r6\nmov 2, r7\n"
     "st.h r7, 0x42[r6]\nwait: ld.h 0x40[r6], r7\nandi 4, r7, r7\nbe wait\n"
     "st.h r0, 0x8010[r0]\nspin: br spin\n",
     ""},
};

class Warnings : public testing::TestWithParam<WarnCase> {};

// The run's standard error, and the expected text with the labels filled in.
std::pair<std::string, std::string> warn_run(const WarnCase& c, const char* options,
                                             const char* commands) {
    const std::string source =
        std::string(".org 0xFFFFFF90\nillegal: stsr eipc, r1\nadd 2, r1\nldsr r1, eipc\nreti\n"
                    ".org 0xFFFFFFF0\nreset: jr start\n.org 0x07000000\n") +
        c.body;
    const v810::Assembled cart = v810::assemble(source, 0x1000);
    EXPECT_TRUE(cart.ok()) << cart.error;
    TempDir dir;
    write_file(dir.file("cart.vb"), cart.image);
    write_file(dir.file("cmds.txt"), bytes_of(commands));
    std::string out;
    EXPECT_EQ(run_command("cd '" + dir.path + "' && timeout 60 " HALCOT_BINARY " cart.vb " +
                              options + " -console -warn < cmds.txt 2> err.txt",
                          &out),
              0);
    const std::vector<uint8_t> err = testing_support::read_file(dir.file("err.txt"));
    return {std::string(err.begin(), err.end()), with_labels(c.expected_stderr, cart)};
}

TEST_P(Warnings, FirstLineAndCount) {
    const auto [err, expected] = warn_run(GetParam(), "-debug", "t 100000\nq\n");
    EXPECT_EQ(err, expected);
}

// A run of whole frames keeps pc in the interpreter: the bus's lines still name the
// instruction. (The counts depend on how long the run is.)
TEST_P(Warnings, FirstLineInAFrameRun) {
    const auto [err, expected] = warn_run(GetParam(), "-headless -frames 10", "");
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), expected.substr(0, expected.find('\n') + 1));
}

// What the monitor reads and writes itself is not the program's: dumping the keypad's registers
// during its hardware read, dumping and listing where nothing answers and storing there leave
// only the program's own early read, once.
TEST(WarningsUnderTheMonitor, TheMonitorsOwnAccessesAreNotCounted) {
    const WarnCase& keypad = warn_cases[3];
    ASSERT_STREQ(keypad.name, "KeypadReadEarly");
    const auto [err, expected] = warn_run(keypad, "-debug",
                                          "t 4\nd 02000010\nd 03000000\nu 03000000\new 03000000 1\n"
                                          "eh 05000000 1\nt 100000\nq\n");
    EXPECT_EQ(err, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Warnings, testing::ValuesIn(warn_cases),
                         [](const testing::TestParamInfo<WarnCase>& info) {
                             return info.param.name;
                         });

} // namespace
