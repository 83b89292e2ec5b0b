// The warnings' counts (see the header).
#include "machine/warnings.h"

#include <cstdio>

#include "bus/memory_map.h"
#include "machine/host.h"

// kept as is
const char* const warn_names[WARN_KINDS] = {
    "illegal-opcode",
    "zero-division",
    "drawing-buffer-store",
    "vram-store-while-drawing",
    "keypad-read-early",
    "wave-write-while-playing",
    "overrun",
    "unmapped-access",
    "misaligned-access",
    "display-control",
};

WarnRecord warnings = {};

void warnings_enable(bool on) {
    warnings.on = on;
    // The flag has to be set first, since the rebuild leaves the page tables empty or fills them
    // according to it.
    memory_map_rebuild_pages();
}

void machine_warn(WarnKind kind, uint32_t pc, uint32_t address) {
    if (!warnings.on) return;
    // The count goes up before the host is checked, so a first warning with no host handler uses
    // up its kind's only line.
    if (warnings.count[kind]++ != 0 || machine_host.warn == nullptr) return;
    // The longest line takes 62 characters and the terminator, with a 24-letter kind.
    char line[96];
    // kept as is
    snprintf(line, sizeof line, "warn: %s at PC %08lx address %08lx", warn_names[kind],
             static_cast<unsigned long>(pc), static_cast<unsigned long>(address));
    machine_host.warn(line);
}
