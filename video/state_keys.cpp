// The player's state keys (see the header).
#include "video/state_keys.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "frame/cartridge.h"
#include "frame/safe_file.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"
#include "platform/key_bindings.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto MESSAGE_TIME = std::chrono::seconds(2);
// The instructions the default mode runs at power-on before its first frame, as at start.
constexpr int32_t STARTUP_INSTRUCTIONS = 0x20000;

int slot = 0;
char message[64] = "";
Clock::time_point message_until;
bool was_down[KEY_MAX];

// The format must take exactly one int. A new message replaces the one showing and starts the two
// seconds again; the steady clock keeps a change of the system's time from stretching them.
void say(const char* format, int n) {
    snprintf(message, sizeof message, format, n);
    message_until = Clock::now() + MESSAGE_TIME;
}

// A size of 0 means the machine gave no state; atomic_write_file is then not called, and a file
// already in the slot stays as it was.
void save_slot() {
    std::vector<uint8_t> bytes(machine_state_size());
    const size_t size = machine_save_state(bytes.data(), bytes.size());
    const std::string path = state_slot_path(slot);
    if (size != 0 && atomic_write_file(path.c_str(), bytes.data(), size, ATOMIC_THROUGH_LINK))
        say("state %d saved", slot); // kept as is
    else
        say("state %d not saved", slot); // kept as is
}

// True only once the machine has accepted the state, which is what makes state_keys_poll report a
// change and empty the rewind ring.
bool load_slot() {
    const std::string path = state_slot_path(slot);
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path.c_str(), bytes)) {
        say("no state %d", slot); // kept as is
        return false;
    }
    if (!machine_load_state(bytes.data(), bytes.size(), nullptr)) {
        say("state %d refused", slot); // kept as is
        return false;
    }
    say("state %d loaded", slot); // kept as is
    return true;
}

// A power-on that keeps what the cartridge's RAM holds, as a console's reset button does.
void reset_console() {
    // Set aside before machine_reset and put back before any instruction runs, so the restarted
    // program finds its saved data.
    uint8_t kept[GAME_RAM_SIZE];
    memcpy(kept, machine.cart_ram, sizeof kept);
    const int used = machine.cart_ram_used;
    machine_reset();
    memcpy(machine.cart_ram, kept, sizeof kept);
    machine.cart_ram_used = used;
    if (console_mode())
        console_reset();
    else
        cpu_run(STARTUP_INSTRUCTIONS, 0);
    invalidate_video_caches();
    snprintf(message, sizeof message, "reset"); // kept as is
    message_until = Clock::now() + MESSAGE_TIME;
}

struct RingEntry {
    std::vector<uint8_t> bytes; // compressed
};
// The valid states are the ring_count entries just before ring_head, going round. When the ring is
// full, ring_head points at the oldest, which the next state replaces.
std::vector<RingEntry> ring(REWIND_STATES);
int ring_head = 0; // where the next state goes
int ring_count = 0;
std::vector<uint8_t> scratch;

} // namespace

// Each look updates was_down, so a second look at the same key in one frame gives false. With two
// actions on one key, only the one asked for first sees the press.
bool key_pressed_once(int scancode) {
    if (scancode <= 0 || scancode >= KEY_MAX) return false;
    const bool down = key[scancode] != 0;
    const bool fresh = down && !was_down[scancode];
    was_down[scancode] = down;
    return fresh;
}

std::string state_slot_path(int n) {
    std::string path = ram_file_name;
    const size_t dot = path.rfind('.');
    // Only a dot in the file's own name is cut: "games/a.ram" gives "games/a.st3", while
    // "my.games/a" keeps its dot and gives "my.games/a.st3".
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.resize(dot);
    return path + ".st" + std::to_string(n);
}

int state_keys_poll() {
    int changed = 0;
    // The slot moves before saving and loading are looked at, so keys pressed in the same frame
    // act on the new slot.
    if (key_pressed_once(halcot_key(HALCOT_STATE_SLOT))) {
        slot = (slot + 1) % 10;
        say("slot %d", slot); // kept as is
    }
    if (key_pressed_once(halcot_key(HALCOT_STATE_SAVE))) save_slot();
    if (key_pressed_once(halcot_key(HALCOT_STATE_LOAD)) && load_slot()) changed = 1;
    if (key_pressed_once(halcot_key(HALCOT_RESET))) {
        reset_console();
        changed = 1;
    }
    // The ring's states belong to the run that was just left; rewinding must not lead back into
    // it.
    if (changed) rewind_ring_clear();
    return changed;
}

const char* state_keys_message() {
    return message[0] != '\0' && Clock::now() < message_until ? message : nullptr;
}

// Only the counters are reset; the entries keep their memory until new states replace them.
void rewind_ring_clear() {
    ring_head = 0;
    ring_count = 0;
}

void rewind_ring_take() {
    if (machine.frame_number % REWIND_INTERVAL != 0) return;
    scratch.resize(machine_state_size());
    const size_t size = machine_save_state(scratch.data(), scratch.size());
    if (size == 0) return;
    std::vector<uint8_t>& out = ring[static_cast<size_t>(ring_head)].bytes;
    // The bound covers the worst case, so compress2 cannot run out of room. It then sets packed to
    // the true length, to which the entry is cut.
    uLongf packed = compressBound(static_cast<uLong>(size));
    out.resize(packed);
    if (compress2(out.data(), &packed, scratch.data(), static_cast<uLong>(size), 1) != Z_OK) return;
    out.resize(packed);
    // Whatever the vector kept beyond this state goes back: the ring stays as small as it holds.
    out.shrink_to_fit();
    ring_head = (ring_head + 1) % REWIND_STATES;
    if (ring_count < REWIND_STATES) ring_count += 1;
}

int rewind_ring_step() {
    if (ring_count == 0) return 0;
    // Adding REWIND_STATES keeps the index from going negative: with ring_head at 0 the newest
    // state is in entry 119.
    const int at = (ring_head + REWIND_STATES - 1) % REWIND_STATES;
    const std::vector<uint8_t>& in = ring[static_cast<size_t>(at)].bytes;
    scratch.resize(machine_state_size());
    uLongf size = static_cast<uLongf>(scratch.size());
    // On input size is the room in scratch, on return the state's length. If either call fails,
    // the ring does not move.
    if (uncompress(scratch.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK ||
        !machine_load_state(scratch.data(), size, nullptr))
        return 0;
    // The oldest stays: the picture stops there while the key is held.
    if (ring_count > 1) {
        // The entry just loaded becomes the next to be written, so play resumed from here records
        // over the undone past.
        ring_head = at;
        ring_count -= 1;
    }
    return 1;
}

size_t rewind_ring_bytes() {
    size_t total = 0;
    for (int i = 0; i < ring_count; i++)
        total += ring[static_cast<size_t>((ring_head + REWIND_STATES - 1 - i) % REWIND_STATES)]
                     .bytes.size();
    return total;
}

int rewind_ring_count() {
    return ring_count;
}
