// Save states. Each case runs a cartridge or a small program to a point, saves the machine and
// runs on, hashing what the console shows and keeps: the frames, the memories, the clock and the
// sound. The state loaded again must run on to the same hashes, in this process and in a fresh
// one (this program run again as a child). Every part of the state is needed: one left out, the
// run differs. A state that is not the machine's own is refused and changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "bus/keypad_hardware.h"
#include "bus/memory_map.h"
#include "bus/sound_unit.h"
#include "cpu/cpu.h"
#include "machine/console_clock.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "video/display.h"
#include "video/frame_loop.h"
#include "video/renderer.h"

#include <allegro.h>

using namespace testing_support;

namespace {

constexpr const char* CHILD_VARIABLE = "HALCOT_STATE_CHILD";
constexpr const char* CHILD_TEST = "MachineStateChild.RunsOnFromTheStateFile";
constexpr const char* HASH_LINE = "hashes ";

// ---- The programs ----

// The timer interrupts every 100 ticks; its handler counts, the main program sums the live count.
std::string timer_program(int tcr) {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        movea 99, r0, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea )" +
           std::to_string(tcr) + R"(, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25             ; the acknowledgement: the same with the status clear
        ldsr r0, psw
idle:   ld.b 0x18[r20], r9
        andi 0xFF, r9, r9
        ld.w 4[r21], r10
        add r9, r10
        st.w r10, 4[r21]
        br idle
timer:  ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        st.b r25, 0x20[r20]
        reti
)";
}

std::string slow_timer() {
    return timer_program(0x09); // 100 us ticks, zero interrupt
}
std::string fast_timer() {
    return timer_program(0x19); // 20 us ticks
}

// Hardware reads of the keypad one after the other, the busy polls summed; the key held
// interrupts at the end of each read.
std::string keypad_program() {
    return R"(
        .org 0xFFFFFE00
        jr pad
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        ldsr r0, psw
again:  mov 4, r9                   ; a hardware read, its interrupt allowed
        st.b r9, 0x28[r20]
        mov 0, r5
poll:   ld.b 0x28[r20], r10
        andi 2, r10, r10
        be done
        add 1, r5
        br poll
done:   ld.w 0[r21], r6
        add r5, r6
        st.w r6, 0[r21]
        ld.b 0x10[r20], r10
        st.b r10, 4[r21]
        ld.b 0x14[r20], r10
        st.b r10, 5[r21]
        movea 3000, r0, r7          ; a while between two reads
pause:  add -1, r7
        bne pause
        br again
pad:    ld.w 8[r21], r1
        add 1, r1
        st.w r1, 8[r21]
        movea 0x80, r0, r1          ; acknowledged: the interrupt masked
        st.b r1, 0x28[r20]
        reti
)";
}

// Long XORBSUs, one after the other at a new offset, while the timer interrupts every 20 us and
// its handler takes a third of that.
std::string bit_string_program() {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        li 0x05001000, r10          ; a source of scrambled words
        li 0x12345679, r11
        movea 0x1000, r0, r12
fill:   st.w r11, 0[r10]
        mov r11, r13
        shl 5, r13
        xor r13, r11
        mov r11, r13
        shr 7, r13
        xor r13, r11
        add 4, r10
        add -1, r12
        bne fill
        st.b r0, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x19, r0, r25         ; every tick of 20 us, interrupting
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
        mov 0, r24
again:  li 0x05001000, r30
        li 0x05008000, r29
        mov 3, r27
        andi 31, r24, r26
        li 0x20000, r28             ; 131,072 bits: 4,096 words
cut:    xorbsu
        add 1, r24
        st.w r24, 4[r21]
        br again
timer:  movea 30, r0, r1            ; a handler that takes a while
spin:   add -1, r1
        bne spin
        ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        st.b r25, 0x20[r20]
        reti
)";
}

// Channel 1 holds a note whose envelope falls and starts again; channel 5 sweeps its note down
// and gets a new one at every timer interrupt (10 ms), worked out from the one before.
std::string sound_program() {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x01000000, r20          ; wave table 0: a sawtooth
        li 0x05000000, r21
        li 0x02000000, r22
        mov 0, r10
wave:   mov r10, r11
        shl 1, r11
        st.b r11, 0[r20]
        add 4, r20
        add 1, r10
        movea 32, r0, r12
        cmp r12, r10
        bne wave
        li 0x01000400, r23          ; channel 1
        movea 0xFF, r0, r9
        st.b r9, 4[r23]             ; LRV
        movea 0x80, r0, r9
        st.b r9, 8[r23]             ; FQL
        mov 3, r9
        st.b r9, 0xC[r23]           ; FQH
        movea 0xF0, r0, r9
        st.b r9, 0x10[r23]          ; EV0: 15, falling, a step every 15.36 ms
        mov 3, r9
        st.b r9, 0x14[r23]          ; EV1: envelope on, repeating
        st.b r0, 0x18[r23]          ; RAM: table 0
        movea 0x80, r0, r9
        st.b r9, 0[r23]             ; INT: play
        li 0x01000500, r23          ; channel 5
        movea 0xFF, r0, r9
        st.b r9, 4[r23]
        st.b r0, 8[r23]
        mov 2, r9
        st.b r9, 0xC[r23]
        movea 0xF0, r0, r9
        st.b r9, 0x10[r23]
        movea 0x41, r0, r9
        st.b r9, 0x14[r23]          ; EV1: sweep on, envelope on
        st.b r0, 0x18[r23]
        movea 0x14, r0, r9
        st.b r9, 0x1C[r23]          ; SWP: every 0.96 ms down by f >> 4
        movea 0x80, r0, r9
        st.b r9, 0[r23]
        movea 99, r0, r9
        st.b r9, 0x18[r22]
        st.b r0, 0x1C[r22]
        movea 0x09, r0, r25
        st.b r25, 0x20[r22]
        ori 4, r25, r25
        ldsr r0, psw
idle:   halt
        br idle
timer:  ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        ld.b 8[r23], r1             ; a new note, from the last one as sound memory keeps it
        add 7, r1
        st.b r1, 8[r23]
        movea 0x80, r0, r9
        st.b r9, 0[r23]
        st.b r25, 0x20[r22]
        reti
)";
}

// Object 0 (a solid character) moves at each GAMESTART; the VIP handler mixes every INTPND it
// sees into work RAM. The main program halts.
std::string frmcyc_program(int frmcyc) {
    return R"(
        .org 0xFFFFFE40
        jr vip
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        li 0x0003E000, r22
        li 0x00006000, r10          ; character 0: every pixel 1
        movea 0x5555, r0, r11
        mov 8, r12
chr:    st.h r11, 0[r10]
        add 2, r10
        add -1, r12
        bne chr
        li 0x0003DBE0, r10
        movea 0xF000, r0, r9
        st.h r9, 0[r10]             ; world 31: objects, both eyes
        movea 0x40, r0, r9
        st.h r9, -32[r10]           ; world 30: END
        movea 0xC000, r0, r9
        st.h r9, 2[r22]             ; object 0: both eyes
        movea 40, r0, r9
        st.h r9, 4[r22]
        movea 0xE4, r0, r9
        st.h r9, 0x68[r20]          ; JPLT0
        movea )" +
           std::to_string(frmcyc) + R"(, r0, r9
        st.h r9, 0x2E[r20]          ; FRMCYC
        mov 2, r9
        st.h r9, 0x42[r20]          ; XPCTRL: drawing on
        st.h r9, 0x22[r20]          ; DPCTRL: display on
        movea 0x401E, r0, r9
        st.h r9, 0x02[r20]          ; INTENB
        ldsr r0, psw
idle:   halt
        br idle
vip:    ld.h 0[r20], r1
        st.h r1, 4[r20]             ; INTCLR what was seen
        ld.w 0[r21], r2
        mov r2, r3
        shl 1, r3
        add r3, r2
        add r1, r2
        st.w r2, 0[r21]
        andi 8, r1, r1
        be seen
        ld.h 0[r22], r3
        add 3, r3
        andi 0xFF, r3, r3
        st.h r3, 0[r22]
seen:   reti
)";
}

std::string frmcyc_0() {
    return frmcyc_program(0);
}
std::string frmcyc_3() {
    return frmcyc_program(3);
}

// The timer wakes the halted processor every 10 ms; from the 60th wake-up on, cartridge RAM
// counts them too.
std::string halt_program() {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        li 0x06000000, r22
        movea 99, r0, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x09, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
idle:   halt
        ld.w 4[r21], r1
        add 1, r1
        st.w r1, 4[r21]
        movea 60, r0, r2
        cmp r2, r1
        blt idle
        ld.w 0[r22], r3
        add 1, r3
        st.w r3, 0[r22]
        br idle
timer:  ld.w 0[r21], r11
        add 1, r11
        st.w r11, 0[r21]
        st.b r25, 0x20[r20]
        reti
)";
}

// The main program polls a flag in work RAM that the timer's handler raises every 200 us, and
// sums where the timer's count stood at each wake-up.
std::string polling_program() {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        mov 9, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x19, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
wait:   ld.b 0[r21], r10
        cmp 0, r10
polled: be wait
        st.b r0, 0[r21]
        ld.b 0x18[r20], r11
        andi 0xFF, r11, r11
        ld.w 8[r21], r12
        shl 1, r12
        add r11, r12
        st.w r12, 8[r21]
        br wait
timer:  mov 1, r1
        st.b r1, 0[r21]
        st.b r25, 0x20[r20]
        reti
)";
}

// The program draws a mark into both left frame buffers with drawing off, and turns drawing on
// a few frames later.
std::string frame_buffer_program() {
    return R"(
start:  li 0x0005F800, r20
        mov 1, r9
        st.h r9, 0x70[r20]          ; BKCOL 1
        movea 0x3333, r0, r9
        li 0x00000400, r10
        li 0x00008400, r11
        mov 8, r12
mark:   st.h r9, 0[r10]
        st.h r9, 0[r11]
        add 2, r10
        add 2, r11
        add -1, r12
        bne mark
        li 30000, r6
delay:  add -1, r6
        bne delay
        mov 2, r9
        st.h r9, 0x42[r20]          ; XPCTRL: drawing on
end:    br end
)";
}

// ---- The cases ----

v810::Assembled program; // the program of the present case, for its labels

// Console mode's moments to save at, found in small steps after the case's frames.
bool keypad_mid_read() {
    const uint64_t at = machine.clock.at[EVENT_KEYPAD];
    return machine.keypad.busy && at != NEVER && at - machine.clock.now > 320 &&
           at - machine.clock.now < KEYPAD_READ_CYCLES - 320;
}
bool bit_string_interrupted() {
    // In the timer's handler, entered from the middle of the string.
    return (machine.cpu.sysreg[SR_PSW] & PSW_EP) &&
           machine.cpu.sysreg[SR_EIPC] == program.label("cut") && machine.cpu.r[28] != 0 &&
           machine.cpu.r[28] != 0x20000;
}
bool halted() {
    return machine.cpu.halted == 1;
}
bool polling() {
    return machine.cpu.pc >= program.label("wait") && machine.cpu.pc <= program.label("polled");
}

constexpr int COUNTED = 1, CONSOLE = 2, BOTH = 3;

struct Case {
    const char* name;
    std::string (*source)(); // the program, or null for the cartridge file
    const char* cartridge;
    int modes;
    int frames_before;
    int frames_after;
    bool (*save_when)(); // console mode: the moment of the save; null for the frame's end
    int held_key;        // held through the whole run; 0 for none
};

const char* const DEMO = HALCOT_BUILD_DIR "/demo.vb";
const char* const CAPITAN = HALCOT_SOURCE_DIR "/../shared/roms/capitan-sevilla-3d.vb";

const Case cases[] = {
    // The balls roll right; the default mode moves them every 64 steps.
    {"demo", nullptr, DEMO, BOTH, 30, 70, nullptr, KEY_F},
    {"timer-100us", slow_timer, nullptr, BOTH, 8, 10, nullptr, 0},
    {"timer-20us", fast_timer, nullptr, BOTH, 8, 10, nullptr, 0},
    {"keypad-mid-read", keypad_program, nullptr, CONSOLE, 3, 10, keypad_mid_read, KEY_E},
    {"bit-string-cut", bit_string_program, nullptr, CONSOLE, 2, 10, bit_string_interrupted, 0},
    {"sound", sound_program, nullptr, CONSOLE, 12, 15, nullptr, 0},
    {"frmcyc-0", frmcyc_0, nullptr, BOTH, 10, 15, nullptr, 0},
    {"frmcyc-3", frmcyc_3, nullptr, BOTH, 10, 15, nullptr, 0},
    {"halt", halt_program, nullptr, BOTH, 20, 20, halted, 0},
    {"polling", polling_program, nullptr, CONSOLE, 8, 10, polling, 0},
    {"frame-buffers", frame_buffer_program, nullptr, BOTH, 4, 20, nullptr, 0},
};
// Its level is under way after 300 steps of the default mode.
const Case capitan = {"capitan", nullptr, CAPITAN, BOTH, 500, 30, nullptr, 0};

const Case* find_case(const std::string& name) {
    if (name == capitan.name) return &capitan;
    for (const Case& c : cases)
        if (name == c.name) return &c;
    return nullptr;
}

const char* mode_name(MachineMode mode) {
    return mode == MachineMode::Console ? "console" : "counted";
}

void use_memory_video() {
    static const bool ready = create_memory_video();
    ASSERT_TRUE(ready);
}

void release_keys() {
    for (int k = 0; k < KEY_MAX; k++)
        key[k] = 0;
}

// The case's cartridge in place and the machine reset, in the mode, with the case's key held.
// False when the cartridge file is not there.
bool install(const Case& c, MachineMode mode) {
    use_memory_video();
    release_keys();
    if (c.source != nullptr) {
        program = load_program(c.source());
    } else {
        const std::vector<uint8_t> image = read_file(c.cartridge);
        if (image.empty()) return false;
        program = {};
        reset_machine(image);
    }
    machine.mode = mode;
    if (c.held_key != 0) key[c.held_key] = 1;
    return true;
}

// ---- Running and hashing ----

uint32_t crc(const void* p, size_t n) {
    return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// The default mode's picture as the window draws it after a group of steps.
uint32_t drawn_picture() {
    update_brightness();
    render_eyes(machine.frame_loop.frame_buffer_index, 0, 0);
    live_palettes = 0;
    uint32_t h = crc(display_palette, sizeof display_palette);
    for (int y = 0; y < left_eye_bitmap->h; y++)
        h = static_cast<uint32_t>(crc32(h, left_eye_bitmap->line[y], left_eye_bitmap->w));
    return h;
}

// One frame, and what it leaves: in console mode the pair the display showed, in the default
// mode the picture drawn; the memories, the clock, the sound samples made. A run whose program
// counter left the image says so (a part left out of a state may well send it there).
std::string run_frame() {
    std::ostringstream line;
    line << std::hex;
    if (console_mode()) {
        if (console_run_frame() == CPU_INVALID_PC) line << "invalid-pc ";
        line << "shown " << machine.vip_frame.scanned_pair << "/"
             << machine.vip_frame.frames_scanned;
    } else {
        if (counted_step() == CPU_INVALID_PC) line << "invalid-pc ";
        line << "picture ";
        if (machine.vip_regs.XPCTRL & 2)
            line << drawn_picture();
        else
            line << "-";
    }
    static int16_t samples[SOUND_BUFFER_FRAMES * 2];
    const int n = sound_take(samples, SOUND_BUFFER_FRAMES);
    line << " frame " << machine.frame_number << " now " << machine.clock.now << " vram "
         << crc(machine.vram, sizeof machine.vram) << " work "
         << crc(machine.work_ram, sizeof machine.work_ram) << " cart "
         << crc(machine.cart_ram, sizeof machine.cart_ram) << " used " << machine.cart_ram_used
         << " sound-ram " << crc(machine.sound_ram, sizeof machine.sound_ram) << " sound " << n
         << ":" << crc(samples, sizeof(int16_t) * 2 * n);
    return line.str();
}

std::vector<std::string> run_on(int frames) {
    std::vector<std::string> lines;
    for (int i = 0; i < frames; i++)
        lines.push_back(run_frame());
    return lines;
}

// From the reset to the case's moment of saving, with the sound made so far taken.
void reach_save_point(const Case& c) {
    if (console_mode())
        console_reset();
    else
        frame_loop_begin();
    run_on(c.frames_before);
    if (c.save_when != nullptr && console_mode()) {
        for (int step = 0; step < 100000 && !c.save_when(); step++)
            run_console_until(machine.clock.now + 37);
        ASSERT_TRUE(c.save_when()) << "the moment to save never came";
    }
    static int16_t samples[SOUND_BUFFER_FRAMES * 2];
    sound_take(samples, SOUND_BUFFER_FRAMES);
}

void load(const std::vector<uint8_t>& state, uint32_t leave_out = 0) {
    const char* reason = nullptr;
    ASSERT_TRUE(machine_load_state(state.data(), state.size(), &reason, leave_out)) << reason;
}

// The hashes the child prints when it loads the state from a file and runs on.
std::vector<std::string> run_on_in_a_fresh_process(const Case& c, MachineMode mode,
                                                   const std::vector<uint8_t>& state) {
    TempDir dir;
    const std::string file = dir.file("state");
    write_file(file, state);
    std::string output;
    const int status = run_command(std::string(CHILD_VARIABLE) + "='" + c.name + ":" +
                                       mode_name(mode) + ":" + file + "' '" + self_executable() +
                                       "' --gtest_filter=" + CHILD_TEST + " 2>&1",
                                   &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(HASH_LINE, 0) == 0) lines.push_back(line.substr(strlen(HASH_LINE)));
    if (lines.empty()) ADD_FAILURE() << output;
    return lines;
}

std::vector<MachineMode> modes_of(const Case& c) {
    std::vector<MachineMode> modes;
    if (c.modes & COUNTED) modes.push_back(MachineMode::Counted);
    if (c.modes & CONSOLE) modes.push_back(MachineMode::Console);
    return modes;
}

void round_trip(const Case& c, MachineMode mode) {
    SCOPED_TRACE(std::string(c.name) + " in " + mode_name(mode) + " mode");
    ASSERT_TRUE(install(c, mode));
    reach_save_point(c);
    const std::vector<uint8_t> state = saved_state();
    const std::vector<std::string> reference = run_on(c.frames_after);
    // Something happens in these frames, so that hashes can tell runs apart.
    EXPECT_NE(reference.front(), reference.back());
    for (const std::string& line : reference)
        ASSERT_EQ(line.find("invalid-pc"), std::string::npos) << line;

    // Sound made and not taken yet is no part of the machine: the load drops it.
    if (console_mode()) run_console_until(machine.clock.now + 10 * SOUND_SAMPLE_CYCLES);
    load(state);
    EXPECT_EQ(run_on(c.frames_after), reference) << "loaded in this process";
    EXPECT_EQ(run_on_in_a_fresh_process(c, mode, state), reference) << "loaded in a fresh process";
    release_keys();
}

TEST(MachineState, RunsOnExactlyAfterALoadHereAndInAFreshProcess) {
    for (const Case& c : cases)
        for (MachineMode mode : modes_of(c))
            round_trip(c, mode);
}

TEST(MachineState, RunsOnExactlyInARealCartridge) {
    if (!file_exists(CAPITAN)) GTEST_SKIP() << CAPITAN << " is not there";
    for (MachineMode mode : modes_of(capitan))
        round_trip(capitan, mode);
}

// The child's side of the fresh process: HALCOT_STATE_CHILD names the case, the mode and the
// state file. It installs the case's cartridge, loads the state and prints the hashes of the
// frames that follow.
TEST(MachineStateChild, RunsOnFromTheStateFile) {
    const char* asked = getenv(CHILD_VARIABLE);
    if (asked == nullptr) GTEST_SKIP() << "run as the child of the round trips";
    const std::string text = asked;
    const size_t first = text.find(':'), second = text.find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    const Case* c = find_case(text.substr(0, first));
    ASSERT_NE(c, nullptr) << text;
    const MachineMode mode = text.substr(first + 1, second - first - 1) == "console"
                                 ? MachineMode::Console
                                 : MachineMode::Counted;
    ASSERT_TRUE(install(*c, mode));
    load(read_file(text.substr(second + 1)));
    for (const std::string& line : run_on(c->frames_after))
        printf("%s%s\n", HASH_LINE, line.c_str());
    fflush(stdout);
    release_keys();
}

// Each part left out of the state in turn (saved and loaded without it, so that it stays as the
// run left it): the run on must differ in some case, for every part.
TEST(MachineState, EveryPartIsNeeded) {
    const int parts = machine_state_part_count();
    std::vector<std::vector<std::string>> caught_by(parts);
    std::vector<const Case*> all;
    for (const Case& c : cases)
        all.push_back(&c);
    if (file_exists(CAPITAN)) all.push_back(&capitan);
    for (const Case* c : all) {
        for (MachineMode mode : modes_of(*c)) {
            const std::string name = std::string(c->name) + "/" + mode_name(mode);
            SCOPED_TRACE(name);
            ASSERT_TRUE(install(*c, mode));
            reach_save_point(*c);
            std::vector<std::vector<uint8_t>> without(parts);
            for (int p = 0; p < parts; p++)
                without[p] = saved_state(1u << p);
            const std::vector<std::string> reference = run_on(c->frames_after);
            const std::vector<uint8_t> after = saved_state();
            for (int p = 0; p < parts; p++) {
                load(after);
                load(without[p], 1u << p);
                if (run_on(c->frames_after) != reference) caught_by[p].push_back(name);
            }
            release_keys();
        }
    }
    for (int p = 0; p < parts; p++) {
        std::string list;
        for (const std::string& name : caught_by[p])
            list += " " + name;
        printf("%-15s left out, caught by:%s\n", machine_state_part_name(p),
               list.empty() ? " nothing" : list.c_str());
        EXPECT_FALSE(caught_by[p].empty()) << machine_state_part_name(p) << " is never missed";
    }
}

// ---- Refusals ----

TEST(MachineState, RefusesAStateNotItsOwnAndChangesNothing) {
    const Case& c = *find_case("timer-20us");
    ASSERT_TRUE(install(c, MachineMode::Console));
    reach_save_point(c);
    const std::vector<uint8_t> state = saved_state();
    run_on(2);

    struct Refusal {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason; // a part of the reason given
    };
    auto flipped = [&](size_t at, int bit) {
        std::vector<uint8_t> s = state;
        s[at] ^= static_cast<uint8_t>(1u << bit);
        return s;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(state.begin(), state.begin() + n); };
    std::vector<uint8_t> longer = state;
    longer.push_back(0);
    const size_t work_ram = state.size() - 4 - GAME_RAM_SIZE - 8 - WORK_RAM_SIZE / 2;
    EXPECT_STREQ(machine_state_part_at(work_ram, nullptr), "work_ram");
    EXPECT_STREQ(machine_state_part_at(40, nullptr), "clock");
    const std::vector<Refusal> refusals = {
        {"another version", flipped(8, 1), "another version"},
        {"no magic word", flipped(0, 0), "not a save state"},
        {"empty", {}, "cut short"},
        {"a header only", cut(20), "cut short"},
        {"half", cut(state.size() / 2), "cut short"},
        {"all but a byte", cut(state.size() - 1), "cut short"},
        {"a byte more", longer, "past its end"},
        {"a bit of the cartridge's CRC", flipped(20, 3), "damaged"},
        {"a bit of the clock", flipped(40, 0), "damaged"},
        {"a bit of work RAM", flipped(work_ram, 6), "damaged"},
        {"a bit of the check", flipped(state.size() - 2, 7), "damaged"},
    };
    auto expect_refused = [](const std::vector<uint8_t>& bytes, const char* why,
                             const std::string& what) {
        const std::vector<uint8_t> before = saved_state();
        const char* reason = nullptr;
        EXPECT_FALSE(machine_load_state(bytes.data(), bytes.size(), &reason)) << what;
        ASSERT_NE(reason, nullptr) << what;
        EXPECT_NE(strstr(reason, why), nullptr) << what << ": " << reason;
        EXPECT_EQ(strchr(reason, '\n'), nullptr) << what << ": " << reason;
        EXPECT_TRUE(saved_state() == before) << what << ": the machine changed";
    };
    for (const Refusal& r : refusals)
        expect_refused(r.bytes, r.reason, r.what);

    // A state whose check is good but whose VIP is in no phase it has.
    const int phase = machine.vip_frame.phase;
    machine.vip_frame.phase = 3;
    const std::vector<uint8_t> impossible = saved_state();
    machine.vip_frame.phase = phase;
    expect_refused(impossible, "no console", "a phase past the frame's");

    // The same state in the other mode, and in another cartridge.
    machine.mode = MachineMode::Counted;
    expect_refused(state, "of console mode", "in the default mode");
    ASSERT_TRUE(install(*find_case("timer-100us"), MachineMode::Console));
    expect_refused(state, "another cartridge", "with another program");

    // Its own machine takes it.
    ASSERT_TRUE(install(c, MachineMode::Console));
    const char* reason = "";
    EXPECT_TRUE(machine_load_state(state.data(), state.size(), &reason)) << reason;
    EXPECT_EQ(reason, nullptr);
    EXPECT_TRUE(saved_state() == state);
}

} // namespace
