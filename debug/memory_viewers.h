// Scrollable pictures of console memory: cartridge memory as 8 x 8 characters, and any memory in
// frame-buffer layout.
#pragma once

// Memory from the cartridge's first byte, read as 16-byte characters, a screenful at a time.
void rom_viewer();
// Memory from address 0, each column of pixels 64 bytes as a frame buffer holds them.
void ram_viewer();
