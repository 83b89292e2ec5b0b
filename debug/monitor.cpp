// The command monitor: one-letter commands read line by line from standard input.
#include "debug/monitor.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "debug/disassembler.h"
#include "frame/log.h"
#include "platform/console_keys.h"
#include "video/frame_loop.h"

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

// An argument as the monitor reads it: the conversion's value (saturated to 32 bits, as the
// commands take 32-bit numbers) and whether at least one character was consumed.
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

uint32_t cursor_from(const Number& n, uint32_t cursor) {
    if (!n.valid) return cursor;
    if (n.value == -1) return cpu.pc;
    return static_cast<uint32_t>(n.value);
}

void run_and_show(uint32_t& cursor) {
    dump_registers();
    disassemble(cpu.pc, 1, stdout);
    cursor = cpu.pc;
}

// Writes one region byte by byte as the processor reads it. A file that cannot be created, or
// whose bytes or close fail, is reported the same way: the image on disk is then not to be
// trusted.
void write_ram_file(const RamFile& file) {
    std::vector<uint8_t> bytes;
    bytes.reserve(file.last - file.first + 1);
    FILE* out = fopen(file.name, "wb");
    bool ok = out != nullptr;
    if (ok) {
        for (uint32_t a = file.first;; ++a) {
            bytes.push_back(mem_read_byte(a));
            if (a == file.last) break;
        }
        ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        ok = fclose(out) == 0 && ok;
    }
    // kept as is
    if (!ok) printf("\nError opening %s", file.name);
}

// What a stop signal means once a run has returned: SIGINT only cuts the run short, anything
// else (SIGTERM) ends the monitor so that the normal shutdown runs.
bool run_interrupted_to_quit() {
    if (stop_signal == 0) return false;
    if (stop_signal == SIGINT) {
        stop_signal = 0;
        return false;
    }
    return true;
}

// The argument of a command that needs one: the messages for a missing and an unreadable one.
bool required_number(bool has_arg, const char* arg, int base, const char* missing,
                     const char* invalid, int32_t* value) {
    if (!has_arg) {
        fputs(missing, stdout);
        return false;
    }
    const Number n = convert(arg, base);
    if (!n.valid) {
        fputs(invalid, stdout);
        return false;
    }
    *value = n.value;
    return true;
}

} // namespace

void monitor_run() {
    char line[LINE_SIZE] = {};

    disassemble(cpu.pc, 1, stdout);
    // kept as is
    printf("\n Beginning emulation, type ? for help\n");
    uint32_t cursor = cpu.pc;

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
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, 16, "Need an address\n", "Invalid address\n", &n))
                break;
            const uint32_t target = static_cast<uint32_t>(n);
            // ESC only ends one step, which the loop repeats; a signal ends the whole run.
            while (cpu.pc != target && stop_signal == 0)
                if (cpu_run(1, 0) == CPU_INVALID_PC) exit_on_invalid_pc();
            if (run_interrupted_to_quit()) return;
            run_and_show(cursor);
            break;
        }
        case 'd':
            if (has_arg) cursor = cursor_from(convert(arg, 16), cursor);
            dump_memory(cursor, 16);
            cursor += 256;
            break;
        case 'i': {
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, 10, "Need an interrupt number\n",
                                 "Invalid interrupt number\n", &n))
                break;
            // kept as is
            printf("Interrupt %ld generated\n", static_cast<long>(n));
            cpu_interrupt(static_cast<uint32_t>(n));
            run_and_show(cursor);
            break;
        }
        case 'j': {
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, 16, "Need an address\n", "Invalid address\n", &n))
                break;
            cpu.pc = static_cast<uint32_t>(n);
            // kept as is
            printf("PC set to %08lx\n", static_cast<unsigned long>(cpu.pc));
            run_and_show(cursor);
            break;
        }
        case 'l': {
            int32_t n;
            // kept as is
            if (!required_number(has_arg, arg, 10, "Need an debug level\n", "Invalid debug level\n",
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
            disassemble(cpu.pc, 1, stdout);
            break;
        case 't': {
            int32_t count = 1;
            if (has_arg) {
                Number n = convert(arg, 16);
                if (n.valid) count = n.value;
            }
            if (count == 0) break;
            if (cpu_run(count, 0) == CPU_INVALID_PC) exit_on_invalid_pc();
            if (run_interrupted_to_quit()) return;
            run_and_show(cursor);
            break;
        }
        case 'u':
            if (has_arg) cursor = cursor_from(convert(arg, 16), cursor);
            cursor = disassemble(cursor, LISTING_LINES, stdout);
            break;
        case 'v':
            run_emulation();
            if (run_interrupted_to_quit()) return;
            break;
        default: break;
        }
    }
}
