// A run of a cartridge with no window, no sound device and no X display: the console-mode
// machine alone, from power-on, for some frames. It prints a hash of the picture the display
// showed last, so that a script can tell whether a cartridge still draws what it drew.
//
//   halcot_headless CARTRIDGE.vb [FRAMES]       (FRAMES: 1 to 1000000, default 300)
//
// Output: one line, "frames N picture XXXXXXXX" (a CRC-32 of the left and then the right frame
// buffer of the pair on display). Exit status 0, or 1 with a one-line reason on standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "bus/memory_map.h"
#include "bus/vram_layout.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "video/renderer.h"

namespace {

constexpr long DEFAULT_FRAMES = 300;
constexpr long MOST_FRAMES = 1000000;
constexpr uint32_t EYE_BUFFER_BYTES = CHR_SEGMENT_OFFSET; // a frame buffer: 384 columns x 64 bytes
constexpr uint32_t RIGHT_EYE_OFFSET = 0x10000;

bool read_image(const char* path, std::vector<uint8_t>& image) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        image.insert(image.end(), chunk, chunk + n);
        if (image.size() > ROM_REGION_SIZE) break;
    }
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

uint32_t picture_hash() {
    uLong crc = crc32(0L, Z_NULL, 0);
    const int pair = machine.vip_frame.scanned_pair;
    if (pair < 0) return static_cast<uint32_t>(crc); // nothing shown yet: black
    for (uint32_t eye : {0u, RIGHT_EYE_OFFSET})
        crc = crc32(crc, machine.vram + eye + static_cast<uint32_t>(pair) * FRAME_BUFFER_STRIDE,
                    EYE_BUFFER_BYTES);
    return static_cast<uint32_t>(crc);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fputs("usage: halcot_headless CARTRIDGE.vb [FRAMES]\n", stderr);
        return 2;
    }
    long frames = DEFAULT_FRAMES;
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        frames = strtol(argv[2], &end, 10);
        if (errno != 0 || end == argv[2] || *end != '\0' || frames < 1 || frames > MOST_FRAMES) {
            fprintf(stderr, "halcot_headless: the frame count must be 1 to %ld, not %s\n",
                    MOST_FRAMES, argv[2]);
            return 1;
        }
    }
    std::vector<uint8_t> image;
    if (!read_image(argv[1], image)) {
        fprintf(stderr, "halcot_headless: cannot read the cartridge %s: %s\n", argv[1],
                strerror(errno));
        return 1;
    }
    if (image.empty() || image.size() > ROM_REGION_SIZE) {
        fprintf(stderr, "halcot_headless: %s holds no cartridge image of 1 byte to 16 MiB\n",
                argv[1]);
        return 1;
    }
    machine.mode = MachineMode::Console;
    if (!memory_map_install(image.data(), static_cast<uint32_t>(image.size()))) {
        fputs("halcot_headless: out of memory for the cartridge image\n", stderr);
        return 1;
    }
    machine_host = MachineHost{}; // no buttons, no stops, no log
    // The VIP draws its eyes into plain memory, then into the frame buffers.
    static RendererMemory memory;
    renderer_set_surfaces(allocate_renderer_memory(memory));
    machine_reset();
    console_reset();
    for (long f = 0; f < frames; f++) {
        if (console_run_frame() == CPU_INVALID_PC) {
            fprintf(stderr,
                    "halcot_headless: the program jumped outside the cartridge, to %08lx, in "
                    "frame %ld\n",
                    static_cast<unsigned long>(invalid_pc_target), f);
            return 1;
        }
    }
    printf("frames %ld picture %08x\n", frames, picture_hash());
    return 0;
}
