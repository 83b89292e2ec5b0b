// The command monitor: one-letter commands read line by line from standard input.
#include "debug/monitor.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "debug/console_monitor.h"
#include "debug/disassembler.h"
#include "frame/safe_file.h"
#include "frame/log.h"
#include "platform/console_keys.h"
#include "video/frame_loop.h"
#include "machine/machine.h"

namespace {

constexpr int LINE_SIZE = 80; // one read takes at most 79 characters plus the terminating zero
constexpr int32_t LISTING_LINES = 16;

// kept as is
const char help_text[] = "b [address]    Run continuously, break at PC=[address]\n"
                         "d [address]    Dump memory, starting at [address]\n"
                         "i [number]     Generate hardware interrupt [number]\n"
                         "j [address]    Jump directly to [address]\n"
                         "q              Quit\n"
                         "r              Show register dump and next instruction\n"
                         "t [hex number] Trace through [hex number] instructions\n"
                         "u [address]    Unassemble code, starting at [address]\n"
                         "v              goto Video mode\n"
                         "m              write memory to a file(For debug only)\n"
                         "l [level]      set the debug level\n";

struct RamFile {
    const char* name;
    uint32_t first;
    uint32_t last;
};
// kept as is
const RamFile ram_files[] = {
    {"ram_vip.bin", 0x00000000, 0x0003FFFF},
    {"ram_sound.bin", 0x01000000, 0x010005FF},
    {"ram_sys.bin", 0x05000000, 0x0500FFFF},
    {"ram_sram.bin", 0x06000000, 0x06001FFF},
};

// A decimal argument (interrupt number, log level) as the monitor reads it: the conversion's
// value, saturated to 32 bits as the commands take 32-bit numbers, and whether at least one
// character was consumed.
struct Number {
    int32_t value;
    bool valid;
};

Number convert(const char* text, int base) {
    char* end = nullptr;
    long value = strtol(text, &end, base);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return {static_cast<int32_t>(value), end != text};
}

// A hexadecimal argument (address, trace count): an unsigned 32-bit value, so 80000000-ffffffff
// are the addresses they name. "-1" stands for the program counter; more than 32 bits, or any
// other negative number, names no address.
struct Hex {
    uint32_t value;
    bool valid;           // a number that fits 32 bits
    bool program_counter; // the argument was -1
    bool negative;        // a minus sign before a number other than 0
};

Hex convert_hex(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long read = strtoull(text, &end, 16);
    Hex h{0, false, false, false};
    if (end == text || errno == ERANGE) return h;
    const char* sign = text;
    while (isspace(static_cast<unsigned char>(*sign)))
        ++sign;
    h.negative = *sign == '-' && read != 0;
    const unsigned long long magnitude = h.negative ? 0 - read : read;
    if (magnitude > UINT32_MAX) return h;
    h.program_counter = h.negative && magnitude == 1;
    h.valid = !h.negative || h.program_counter;
    h.value = h.program_counter ? machine.cpu.pc : static_cast<uint32_t>(magnitude);
    return h;
}

uint32_t cursor_from(const Hex& h, uint32_t cursor) {
    return h.valid ? h.value : cursor;
}

// Writes one region byte by byte as the processor reads it. A file that cannot be created, or
// whose bytes or close fail, is reported the same way: the image on disk is then not to be
// trusted.
void write_ram_file(const RamFile& file) {
    std::vector<uint8_t> bytes;
    bytes.reserve(file.last - file.first + 1);
    for (uint32_t a = file.first;; ++a) {
        bytes.push_back(mem_peek_byte(a));
        if (a == file.last) break;
    }
    // Whole or not at all, and a link at the name is replaced rather than written through.
    const bool ok = atomic_write_file(file.name, bytes.data(), bytes.size(), 0) == 1;
    // kept as is
    if (!ok) printf("\nError opening %s", file.name);
}

// The argument of a command that needs one: the messages for a missing and an unreadable one.
bool required_number(bool has_arg, const char* arg, const char* missing, const char* invalid,
                     int32_t* value) {
    if (!has_arg) {
        fputs(missing, stdout);
        return false;
    }
    const Number n = convert(arg, 10);
    if (!n.valid) {
        fputs(invalid, stdout);
        return false;
    }
    *value = n.value;
    return true;
}

bool required_address(bool has_arg, const char* arg, uint32_t* address) {
    if (!has_arg) {
        fputs("Need an address\n", stdout); // kept as is
        return false;
    }
    const Hex h = convert_hex(arg);
    if (!h.valid) {
        fputs("Invalid address\n", stdout); // kept as is
        return false;
    }
    *address = h.value;
    return true;
}

// Runs a trace of any 32-bit count; the processor takes at most 7fffffff instructions a call.
CpuStop trace(uint32_t count) {
    CpuStop stop = CPU_COUNT_DONE;
    while (count > 0 && stop == CPU_COUNT_DONE) {
        const uint32_t step = count > INT32_MAX ? INT32_MAX : count;
        stop = cpu_run(static_cast<int32_t>(step), 0);
        count -= step;
    }
    return stop;
}

} // namespace

bool run_interrupted_to_quit() {
    if (stop_signal == 0) return false;
    if (stop_signal == SIGINT) {
        stop_signal = 0;
        return false;
    }
    return true;
}

// The processor runs the cartridge region from its image and keeps the program counter in the
// image's own range: the reset and interrupt entries at ffffxxxx, like any mirror, are run as the
// same place of the image. A breakpoint compares in that form.
uint32_t as_run(uint32_t address) {
    if (((address >> 24) & 7) != 7) return address;
    return address & (rom.end & 0x07FFFFFE);
}

void run_and_show(uint32_t& cursor) {
    dump_registers();
    disassemble(machine.cpu.pc, 1, stdout);
    cursor = machine.cpu.pc;
}

void monitor_run() {
    char line[LINE_SIZE] = {};

    if (console_mode()) console_monitor_begin();
    disassemble(machine.cpu.pc, 1, stdout);
    // kept as is
    printf("\n Beginning emulation, type ? for help\n");
    uint32_t cursor = machine.cpu.pc;

    for (;;) {
        // kept as is
        fputs("\nV810-", stdout);
        fflush(stdout);
        fflush(stderr);
        // A stop signal at the prompt, the end of the input and a read cut short by a signal all
        // end the monitor as "q" does, so the normal shutdown (save file, log) still runs.
        if (stop_signal != 0) return;
        if (fgets(line, LINE_SIZE, stdin) == nullptr) {
            clearerr(stdin);
            return;
        }
        if (stop_signal != 0) return;
        if (line[0] == '\0') continue;
        if (console_mode()) {
            const ConsoleCommand done = console_command(line, cursor);
            if (done == CONSOLE_QUIT) return;
            if (done == CONSOLE_DONE) continue;
        }
        line[0] = static_cast<char>(tolower(static_cast<unsigned char>(line[0])));

        // Control characters, the newline and bytes 128-255 before the argument are skipped; a
        // blank is left for the number conversion.
        const char* arg = line + 1;
        while (*arg != '\0' && static_cast<signed char>(*arg) <= 31)
            ++arg;
        const bool has_arg = *arg != '\0';

        switch (line[0]) {
        case '?': fputs(help_text, stdout); break;
        case 'b': {
            uint32_t address;
            if (!required_address(has_arg, arg, &address)) break;
            const uint32_t target = as_run(address);
            // ESC only ends one batch, which the loop repeats; a signal ends the whole run.
            while (as_run(machine.cpu.pc) != target && stop_signal == 0) {
                if (cpu_run_to(target, INT32_MAX) == CPU_INVALID_PC) exit_on_invalid_pc();
                // An interrupt entered within the step runs its handler's first instruction in
                // the same step: when that was the target, stop right after it rather than run
                // on until the next time round.
                if (pc_ring[(pc_ring_pos + PC_RING_SIZE - 1) % PC_RING_SIZE] == target) break;
            }
            if (run_interrupted_to_quit()) return;
            run_and_show(cursor);
            break;
        }
        case 'd':
            if (has_arg) cursor = cursor_from(convert_hex(arg), cursor);
            dump_memory(cursor, 16);
            cursor += 256;
            break;
        case 'i': {
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, "Need an interrupt number\n",
                                 "Invalid interrupt number\n", &n))
                break;
            // kept as is
            printf("Interrupt %ld generated\n", static_cast<long>(n));
            cpu_interrupt(static_cast<uint32_t>(n));
            run_and_show(cursor);
            break;
        }
        case 'j': {
            uint32_t address;
            if (!required_address(has_arg, arg, &address)) break;
            machine.cpu.pc = address;
            // kept as is
            printf("PC set to %08lx\n", static_cast<unsigned long>(machine.cpu.pc));
            run_and_show(cursor);
            break;
        }
        case 'l': {
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, "Need an debug level\n", "Invalid debug level\n",
                                 &n))
                break;
            // kept as is
            printf("Debug level %ld set\n", static_cast<long>(n));
            debug_level = n;
            break;
        }
        case 'm':
            // kept as is
            printf("\nWriting memory to file...");
            for (const RamFile& file : ram_files)
                write_ram_file(file);
            break;
        case 'q': return;
        case 'r':
            dump_registers();
            disassemble(machine.cpu.pc, 1, stdout);
            break;
        case 't': {
            // A negative count runs nothing but still shows where the processor is.
            uint32_t count = 1;
            bool negative = false;
            if (has_arg) {
                const Hex h = convert_hex(arg);
                negative = h.negative;
                if (h.valid && !negative) count = h.value;
            }
            if (count == 0 && !negative) break;
            if (!negative && trace(count) == CPU_INVALID_PC) exit_on_invalid_pc();
            if (run_interrupted_to_quit()) return;
            run_and_show(cursor);
            break;
        }
        case 'u':
            if (has_arg) cursor = cursor_from(convert_hex(arg), cursor);
            cursor = disassemble(cursor, LISTING_LINES, stdout);
            break;
        case 'v':
            CpuStop stop;
            run_emulation(&stop);
            if (run_interrupted_to_quit()) return;
            break;
        default: break;
        }
    }
}
