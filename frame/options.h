// Command-line settings of one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every field but rom_path is a 32-bit signed integer; default_options gives the defaults.
struct EmuOptions {
    int32_t frame_skip;    // frames emulated between two drawn frames, 0-9
    int32_t display_mode;  // 0 normal, 1 red_blue, 2 interlace, 3 over_under, 4 side, 5 cscope
    int32_t flip;          // 1 swaps the two eye images
    int32_t palette;       // colour scheme 0, 1 or 2
    int32_t debug;         // 1 starts the monitor instead of the game
    int32_t log_to_stdout; // 1 sends the log to standard output
    int32_t brightness;    // 0-127
    int32_t screen_width;
    int32_t screen_height;
    int32_t fix_palette; // 1 ignores the brightness registers
    int32_t disasm;      // 1 records executed addresses and lists them at exit
    int32_t gfx_driver;  // 0 VGA-class, 1 banked, 2 linear (mapped to Linux drivers by the display)
    int32_t console;     // 1 runs the console's own clock and hardware, paced to real time
    int32_t scale;       // 1-4: the window shows the screen this many times larger
    int32_t no_sound;    // 1: no sound device is opened ("-nosound")
    int32_t headless;    // 1: no window, no sound device, no X display, unpaced ("-headless")
    int32_t frames;      // "-frames": the run ends after this many frames; 0 runs on
    int32_t warn;        // 1: console mode tells where the console would behave otherwise
    // Console mode's window and colours: the words are read only with -console.
    int32_t fullscreen;     // 1: "-fullscreen", the picture fills the X screen from the start
    int32_t scale_chosen;   // 1: "-scale" named the scale; else console mode fits the window
    int32_t display_chosen; // 1: "-display" named the screen; else console mode fits the layout
    int32_t palette_chosen; // 1: "-pallet" named a scheme
    int32_t colour;         // "-colour": 0xRRGGBB of the one-eye layouts, -1 for the default
    int32_t anaglyph_left;  // "-anaglyph": 0xRRGGBB of the left eye in red_blue, -1 for none
    int32_t anaglyph_right; // and of the right eye
    const char* rom_path;
    const char* wav_path;       // "-wav": the recording of the sound unit, or null
    const char* input_path;     // "-input": the buttons frame by frame, or null
    const char* savestate_path; // "-savestate": the state written at the end, or null
    const char* loadstate_path; // "-loadstate": the state the run starts from, or null
    const char* shot_path;      // "-shot": the picture written at the end, or null
    const char* symbols_path;   // "-symbols": the game's names for the monitor, or null
    const char* config_path;    // "-config": the player's configuration file, or null
    int32_t list_pads;          // 1: "-listpads" lists the pads and ends the run
};

extern EmuOptions emu_options;

// Exit statuses of the usage text.
constexpr int EXIT_USAGE_ASKED = 0; // "-?", "-help" or "--help"
constexpr int EXIT_USAGE_ERROR = 2; // no cartridge named

// The settings of a run given no option: the one source of the defaults.
EmuOptions default_options();

// Resets every field, then fills them from the command line. Prints the usage text and ends the
// process when no cartridge is named or help is asked for.
void parse_options(int argc, char** argv);

// The same, with option words placed between the cartridge and the command line's own options:
// the configuration's defaults, which the command line's words then override.
void parse_options_with_defaults(int argc, char** argv, const std::vector<std::string>& defaults);

// Writes the usage text to standard output.
void print_usage();
// "--help": the usage text, then every option halcot adds with what it does, then the keys.
void print_long_help();

// The options a configuration file may give as defaults ("option = -scale 3"). `words` is the
// option (with or without its dash) and its value, if any. Returns "" when they make one such
// option, else why not.
std::string check_default_option(const std::vector<std::string>& words);
