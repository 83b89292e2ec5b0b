// The monitor's commands in console mode (see the header).
#include "debug/console_monitor.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/memory_map.h"
#include "bus/vip_frame.h"
#include "cpu/cpu.h"
#include "debug/disassembler.h"
#include "debug/monitor.h"
#include "debug/symbols.h"
#include "frame/log.h"
#include "machine/console_clock.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/warnings.h"
#include "platform/console_keys.h"

namespace {

// kept as is
const char help_text[] =
    "b [address]    Run continuously, break at PC=[address]\n"
    "d [address]    Dump memory, starting at [address]\n"
    "i [number]     Generate hardware interrupt [number]\n"
    "j [address]    Jump directly to [address]\n"
    "q              Quit\n"
    "r              Show register dump, next instruction, cycle and frame\n"
    "t [hex number] Trace through [hex number] instructions\n"
    "u [address]    Unassemble code, starting at [address]\n"
    "v              goto Video mode\n"
    "m              write memory to a file(For debug only)\n"
    "l [level]      set the debug level\n"
    "ba address     Add a breakpoint\n"
    "bl             List breakpoints and watchpoints\n"
    "bc n | *       Clear breakpoint or watchpoint n, or all\n"
    "g              Go until a breakpoint, watchpoint, event stop, Esc or Ctrl-C\n"
    "wr address [length]          Stop on a read of the range\n"
    "ww address [length] [value]  Stop on a write of the range (of value only)\n"
    "eb|eh|ew address value...    Write bytes, halfwords or words\n"
    "rs name value  Set a register (r0-r31, pc, psw, eipc, ...)\n"
    "n              Step over a jal\n"
    "ev name        Run until the event: framestart gamestart xpend lfbend rfbend\n"
    "               timeerr timer keypad int\n";

constexpr int LISTING_LINES = 16;
constexpr uint32_t SEEN_INTERRUPT = 1u << 18;
// How often a run asks the host for Esc: the question costs a system call.
constexpr uint64_t ESC_CHECK_STEPS = 4096;

enum StopKind { STOP_BREAK, STOP_READ, STOP_WRITE };
struct StopPoint {
    bool used;
    StopKind kind;
    uint32_t first;
    uint32_t last;
    bool any_value;
    uint32_t value;
};
constexpr int STOP_POINTS = 32;
StopPoint points[STOP_POINTS];
// The watch list handed to the bus, and the point number of each.
int watch_numbers[BUS_WATCH_MAX];

struct EventName {
    const char* name;
    uint32_t bit;
};
// kept as is
const EventName event_names[] = {
    {"framestart", VIP_FRAMESTART}, {"gamestart", VIP_GAMESTART}, {"xpend", VIP_XPEND},
    {"lfbend", VIP_LFBEND},         {"rfbend", VIP_RFBEND},       {"timeerr", VIP_TIMEERR},
    {"timer", SEEN_TIMER_ZERO},     {"keypad", SEEN_KEYPAD_READ}, {"int", SEEN_INTERRUPT},
};

const char* const sysreg_names[32] = {"eipc",  "eipsw", "fepc",  "fepsw", "ecr",   "psw",   "pir",
                                      "tkcw",  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, "chcw",  "adtre", nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr};

unsigned long hex32(uint32_t v) {
    return static_cast<unsigned long>(v);
}

// The words of a command line.
struct Words {
    char text[80];
    const char* at[16];
    int count;
};

Words split(const char* line) {
    Words w{};
    snprintf(w.text, sizeof w.text, "%s", line);
    char* p = w.text;
    while (*p != '\0' && w.count < 16) {
        while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ')
            *p++ = '\0';
        if (*p == '\0') break;
        w.at[w.count++] = p;
        while (static_cast<unsigned char>(*p) > ' ')
            ++p;
    }
    return w;
}

// A number in hexadecimal, the whole word, within 32 bits.
bool parse_hex(const char* text, uint32_t* value) {
    if (*text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 16);
    if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// An address: a symbol's name, "-1" for the program counter, or a hexadecimal number.
bool parse_address(const char* text, uint32_t* address) {
    if (symbol_address(text, address)) return true;
    if (strcmp(text, "-1") == 0) {
        *address = machine.cpu.pc;
        return true;
    }
    return parse_hex(text, address);
}

bool need_address(const Words& w, int index, uint32_t* address) {
    if (index >= w.count) {
        fputs("Need an address\n", stdout);
        return false;
    }
    if (!parse_address(w.at[index], address)) {
        fputs("Invalid address\n", stdout);
        return false;
    }
    return true;
}

void print_target(uint32_t target, FILE* stream) {
    std::string name;
    if (symbol_describe(target, &name))
        fprintf(stream, "\t; %s", name.c_str());
    else
        fprintf(stream, "\t; %08lx", hex32(target));
}

void install_watches() {
    BusWatch list[BUS_WATCH_MAX];
    int count = 0;
    for (int i = 0; i < STOP_POINTS; i++) {
        const StopPoint& p = points[i];
        if (!p.used || p.kind == STOP_BREAK) continue;
        list[count] = {p.first, p.last, p.kind == STOP_WRITE, p.any_value, p.value};
        watch_numbers[count++] = i + 1;
    }
    bus_watch_set(list, count);
}

int add_point(const StopPoint& point) {
    for (int i = 0; i < STOP_POINTS; i++) {
        if (points[i].used) continue;
        points[i] = point;
        points[i].used = true;
        if (point.kind != STOP_BREAK) install_watches();
        return i + 1;
    }
    fputs("No free breakpoint\n", stdout);
    return 0;
}

int breakpoint_at(uint32_t pc) {
    for (int i = 0; i < STOP_POINTS; i++)
        if (points[i].used && points[i].kind == STOP_BREAK && points[i].first == pc) return i + 1;
    return 0;
}

bool any_breakpoint() {
    for (const StopPoint& p : points)
        if (p.used && p.kind == STOP_BREAK) return true;
    return false;
}

constexpr uint32_t NO_TARGET = 1; // an odd address: no instruction starts there

struct RunGoal {
    uint32_t target;    // as_run form, or NO_TARGET
    uint32_t min_sp;    // the target counts only with r3 at least this (step over)
    uint32_t events;    // SEEN bits that stop the run
    bool breakpoints;   // stop at the breakpoints
    bool leave_first;   // the first instruction runs even on a breakpoint
    uint64_t max_steps; // 0: no limit
};

// Runs steps on the console's clock until the goal; prints the line saying why it stopped,
// when it was not the target or the count.
void run_goal(const RunGoal& goal) {
    bus_watch_hit_clear();
    const bool check_breaks = goal.breakpoints && any_breakpoint();
    for (uint64_t n = 0;; n++) {
        if (goal.max_steps != 0 && n == goal.max_steps) return;
        if (stop_signal != 0 ||
            (n != 0 && n % ESC_CHECK_STEPS == 0 && machine_host.stop_requested != nullptr &&
             machine_host.stop_requested())) {
            printf("\nstopped at %08lx", hex32(as_run(machine.cpu.pc))); // kept as is
            return;
        }
        events_seen = 0;
        if (console_enter_interrupt()) events_seen |= SEEN_INTERRUPT;
        const uint32_t pc = as_run(machine.cpu.pc);
        if ((events_seen & goal.events) == 0 && (n != 0 || !goal.leave_first)) {
            if (pc == goal.target && machine.cpu.r[3] >= goal.min_sp) return;
            if (check_breaks) {
                if (const int number = breakpoint_at(pc)) {
                    printf("\nbreakpoint %d at %08lx", number, hex32(pc));
                    return;
                }
            }
        }
        if ((events_seen & goal.events) == 0) {
            if (console_step() == CPU_INVALID_PC) exit_on_invalid_pc();
            if (bus_watch_hit.index >= 0) {
                const BusWatchHit& h = bus_watch_hit;
                const int digits = 2 * h.width;
                const char width = h.width == 1 ? 'b' : h.width == 2 ? 'h' : 'w';
                printf("\n%s %08lx.%c = %0*lx at %08lx", h.write ? "write" : "read",
                       hex32(h.address), width, digits, hex32(h.value), hex32(pc));
                return;
            }
        }
        if (events_seen & goal.events) {
            for (const EventName& e : event_names)
                if (events_seen & goal.events & e.bit) {
                    printf("\nevent %s at %08lx", e.name, hex32(machine.cpu.pc));
                    break;
                }
            return;
        }
    }
}

RunGoal plain_goal() {
    return RunGoal{NO_TARGET, 0, 0, true, true, 0};
}

void show_clock_line() {
    const VipFrame& v = machine.vip_frame;
    printf("\ncycle %llu frame %llu ", static_cast<unsigned long long>(machine.clock.now),
           static_cast<unsigned long long>(v.frame_start / VIP_FRAME_CYCLES));
    if (v.drawing && v.draw_cycles != 0) {
        uint64_t strip = (machine.clock.now - v.draw_start) * DRAWING_STRIPS / v.draw_cycles;
        if (strip >= DRAWING_STRIPS) strip = DRAWING_STRIPS - 1;
        printf("drawing strip %llu", static_cast<unsigned long long>(strip));
    } else {
        printf("not drawing");
    }
}

void list_points() {
    bool any = false;
    for (int i = 0; i < STOP_POINTS; i++) {
        const StopPoint& p = points[i];
        if (!p.used) continue;
        any = true;
        if (p.kind == STOP_BREAK) {
            std::string name;
            printf("%2d break %08lx", i + 1, hex32(p.first));
            if (symbol_describe(p.first, &name)) printf(" %s", name.c_str());
            printf("\n");
        } else {
            printf("%2d %s %08lx-%08lx", i + 1, p.kind == STOP_READ ? "read " : "write",
                   hex32(p.first), hex32(p.last));
            if (!p.any_value) printf(" = %lx", hex32(p.value));
            printf("\n");
        }
    }
    if (!any) fputs("No breakpoints\n", stdout);
}

void clear_points(const Words& w) {
    if (w.count < 2) {
        fputs("Need a number\n", stdout);
        return;
    }
    if (strcmp(w.at[1], "*") == 0) {
        for (StopPoint& p : points)
            p.used = false;
        install_watches();
        fputs("Cleared all\n", stdout);
        return;
    }
    char* end = nullptr;
    const long n = strtol(w.at[1], &end, 10);
    if (*end != '\0' || n < 1 || n > STOP_POINTS || !points[n - 1].used) {
        printf("No breakpoint %s\n", w.at[1]);
        return;
    }
    const bool watch = points[n - 1].kind != STOP_BREAK;
    points[n - 1].used = false;
    if (watch) install_watches();
    printf("Cleared %ld\n", n);
}

void add_watch(const Words& w, StopKind kind) {
    uint32_t first;
    if (!need_address(w, 1, &first)) return;
    uint32_t length = 1;
    if (w.count > 2 && (!parse_hex(w.at[2], &length) || length == 0)) {
        fputs("Invalid length\n", stdout);
        return;
    }
    StopPoint p{true, kind, first, first + length - 1, true, 0};
    if (w.count > 3) {
        if (kind != STOP_WRITE || !parse_hex(w.at[3], &p.value)) {
            fputs("Invalid value\n", stdout);
            return;
        }
        p.any_value = false;
    }
    if (p.last < p.first) p.last = UINT32_MAX;
    if (const int n = add_point(p))
        printf("Watchpoint %d %s %08lx-%08lx\n", n, kind == STOP_READ ? "read" : "write",
               hex32(p.first), hex32(p.last));
}

void edit_memory(const Words& w, int width) {
    uint32_t address;
    if (!need_address(w, 1, &address)) return;
    if (w.count < 3) {
        fputs("Need a value\n", stdout);
        return;
    }
    // The monitor's stores are not the program's: -warn tells nothing of them.
    const bool warn = warnings.on;
    warnings.on = false;
    for (int i = 2; i < w.count; i++) {
        uint32_t v;
        if (!parse_hex(w.at[i], &v) || (width < 4 && v >> (8 * width) != 0)) {
            warnings.on = warn;
            printf("Invalid value %s\n", w.at[i]);
            return;
        }
        if (width == 1) mem_write_byte(address, static_cast<uint8_t>(v));
        if (width == 2) mem_write_hword(address, static_cast<uint16_t>(v));
        if (width == 4) mem_write_word(address, v);
        address += static_cast<uint32_t>(width);
    }
    warnings.on = warn;
    bus_watch_hit_clear();
    printf("Wrote %d at %08lx\n", w.count - 2, hex32(address - (w.count - 2) * width));
}

void set_register(const Words& w) {
    if (w.count < 3) {
        fputs("Need a register and a value\n", stdout);
        return;
    }
    uint32_t value;
    if (!parse_address(w.at[2], &value)) {
        fputs("Invalid value\n", stdout);
        return;
    }
    char name[16];
    snprintf(name, sizeof name, "%s", w.at[1]);
    for (char* c = name; *c != '\0'; ++c)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    uint32_t* place = nullptr;
    if (strcmp(name, "pc") == 0) place = &machine.cpu.pc;
    if (name[0] == 'r' && name[1] != '\0') {
        char* end = nullptr;
        const long n = strtol(name + 1, &end, 10);
        if (*end == '\0' && n >= 0 && n < 32 && isdigit(static_cast<unsigned char>(name[1])))
            place = &machine.cpu.r[n];
    }
    for (int i = 0; i < 32; i++)
        if (sysreg_names[i] != nullptr && strcmp(name, sysreg_names[i]) == 0)
            place = &machine.cpu.sysreg[i];
    if (place == nullptr) {
        printf("Unknown register %s\n", w.at[1]);
        return;
    }
    *place = value;
    if (place == &machine.cpu.r[0]) *place = 0; // r0 reads zero
    printf("%s set to %08lx\n", name, hex32(*place));
}

bool is_jal(uint32_t pc) {
    return (mem_peek_byte(pc + 1) >> 2) == 0x2B;
}

} // namespace

void console_monitor_begin() {
    listing_target = print_target;
    listing_name_at = symbol_at;
}

ConsoleCommand console_command(const char* line, uint32_t& cursor) {
    const Words w = split(line);
    if (w.count == 0) return CONSOLE_NOT_MINE;
    char word[8] = {};
    snprintf(word, sizeof word, "%s", w.at[0]);
    for (char* c = word; *c != '\0'; ++c)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    const std::string cmd = word;
    // One-letter commands take their argument straight after the letter, as "t10" does.
    const char* rest = line + 1;
    const char first = static_cast<char>(tolower(static_cast<unsigned char>(line[0])));

    if (cmd == "?") {
        fputs(help_text, stdout);
    } else if (cmd == "ba") {
        uint32_t address;
        if (!need_address(w, 1, &address)) return CONSOLE_DONE;
        const uint32_t pc = as_run(address);
        if (const int n = add_point({true, STOP_BREAK, pc, pc, true, 0}))
            printf("Breakpoint %d at %08lx\n", n, hex32(pc));
    } else if (cmd == "bl") {
        list_points();
    } else if (cmd == "bc") {
        clear_points(w);
    } else if (cmd == "wr" || cmd == "ww") {
        add_watch(w, cmd == "wr" ? STOP_READ : STOP_WRITE);
    } else if (cmd == "eb" || cmd == "eh" || cmd == "ew") {
        edit_memory(w, cmd == "eb" ? 1 : cmd == "eh" ? 2 : 4);
    } else if (cmd == "rs") {
        set_register(w);
    } else if (cmd == "g" || cmd == "n" || cmd == "ev") {
        RunGoal goal = plain_goal();
        if (cmd == "n") {
            const uint32_t pc = as_run(machine.cpu.pc);
            goal.max_steps = 1;
            if (is_jal(pc)) {
                goal = RunGoal{pc + 4, machine.cpu.r[3], 0, true, true, 0};
            }
        } else if (cmd == "ev") {
            if (w.count < 2) {
                fputs("Need an event\n", stdout);
                return CONSOLE_DONE;
            }
            for (const EventName& e : event_names)
                if (strcmp(w.at[1], e.name) == 0) goal.events = e.bit;
            if (goal.events == 0) {
                printf("Unknown event %s\n", w.at[1]);
                return CONSOLE_DONE;
            }
        }
        run_goal(goal);
        if (run_interrupted_to_quit()) return CONSOLE_QUIT;
        run_and_show(cursor);
    } else if (first == 'b' || first == 'j') {
        const Words args = split(rest);
        uint32_t address;
        if (args.count == 0) {
            fputs("Need an address\n", stdout); // kept as is
            return CONSOLE_DONE;
        }
        if (!parse_address(args.at[0], &address)) {
            fputs("Invalid address\n", stdout); // kept as is
            return CONSOLE_DONE;
        }
        if (first == 'j') {
            machine.cpu.pc = address;
            printf("PC set to %08lx\n", hex32(machine.cpu.pc)); // kept as is
        } else {
            RunGoal goal = plain_goal();
            goal.target = as_run(address);
            goal.leave_first = false;
            run_goal(goal);
            if (run_interrupted_to_quit()) return CONSOLE_QUIT;
        }
        run_and_show(cursor);
    } else if (first == 't') {
        // A negative count runs nothing but still shows where the processor is.
        const Words args = split(rest);
        uint32_t count = 1;
        if (args.count > 0 && args.at[0][0] == '-') {
            run_and_show(cursor);
            return CONSOLE_DONE;
        }
        if (args.count > 0 && !parse_hex(args.at[0], &count)) count = 1;
        if (count == 0) return CONSOLE_DONE;
        run_goal(RunGoal{NO_TARGET, 0, 0, false, true, count});
        if (run_interrupted_to_quit()) return CONSOLE_QUIT;
        run_and_show(cursor);
    } else if (first == 'r') {
        dump_registers();
        disassemble(machine.cpu.pc, 1, stdout);
        show_clock_line();
    } else if (first == 'u' || first == 'd') {
        const Words args = split(rest);
        uint32_t address;
        if (args.count > 0 && parse_address(args.at[0], &address)) cursor = address;
        if (first == 'u') {
            cursor = disassemble(cursor, LISTING_LINES, stdout);
        } else {
            dump_memory(cursor, 16);
            cursor += 256;
        }
    } else {
        return CONSOLE_NOT_MINE;
    }
    return CONSOLE_DONE;
}
