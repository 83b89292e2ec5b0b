// The command line: option words and values, compared without regard to letter case.
#include "frame/options.h"

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

EmuOptions emu_options;

namespace {

// kept as is
const char* const usage_lines[] = {
    " Usage: halcot <rom_name.vb> [-options]\n",
    " Options: \n",
    "  -display (320, 640, 640v2, 800, 800v2, 1024, 1024v2) \n",
    "  -dspmode (normal, red_blue, interlace, over_under, side, cscope)\n",
    "  -frmskp (0-9)\n",
    "  -pallet (normal, red, rb, rg, rbg)\n",
    "  -brite (0-127)\n",
    "  -flip\n",
    "  -fixpal\n",
    "  -disasm\n",
    "  -debug\n",
    "  -stdout\n",
};

struct DisplayChoice {
    const char* word;
    int driver, width, height;
};
// kept as is
const DisplayChoice display_choices[] = {
    {"320", 0, 320, 200},   {"640", 1, 640, 480},   {"640v2", 2, 640, 480},   {"800", 1, 800, 600},
    {"800v2", 2, 800, 600}, {"1024", 1, 1024, 768}, {"1024v2", 2, 1024, 768},
};

struct NamedValue {
    const char* word;
    int value;
};
// kept as is
const NamedValue display_modes[] = {{"normal", 0},     {"red_blue", 1}, {"interlace", 2},
                                    {"over_under", 3}, {"side", 4},     {"cscope", 5}};
// kept as is
const NamedValue palettes[] = {{"normal", 0}, {"rb", 0}, {"red", 1}, {"rg", 1}, {"rbg", 2}};

bool same_word(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

template <size_t N> void set_named(const NamedValue (&table)[N], const char* word, int32_t* field) {
    for (const NamedValue& entry : table)
        if (same_word(word, entry.word)) *field = entry.value;
}

// Six hexadecimal digits, RRGGBB, as 0xRRGGBB; -1 for anything else.
int32_t parse_rgb(const char* text, size_t length) {
    if (length != 6) return -1;
    int32_t rgb = 0;
    for (size_t k = 0; k < length; k++) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        rgb = rgb << 4 | digit;
    }
    return rgb;
}

[[noreturn]] void refuse_value(const char* option, const char* wanted, const char* value) {
    if (value == nullptr)
        fprintf(stderr, "%s takes %s\n", option, wanted);
    else
        fprintf(stderr, "%s takes %s, not \"%s\"\n", option, wanted, value);
    exit(1);
}

// The console-mode words. Returns the number of words taken (0 when the word is none of them);
// a bad or missing value ends the run with one line.
int parse_console_word(const char* word, const char* value) {
    if (same_word(word, "-fullscreen")) {
        emu_options.fullscreen = 1;
        return 1;
    }
    if (same_word(word, "-colour")) {
        const int32_t rgb = value ? parse_rgb(value, strlen(value)) : -1;
        if (rgb < 0) refuse_value(word, "a colour RRGGBB (hexadecimal), such as ff0000", value);
        emu_options.colour = rgb;
        return 2;
    }
    if (same_word(word, "-anaglyph")) {
        const char* comma = value ? strchr(value, ',') : nullptr;
        const int32_t left = comma ? parse_rgb(value, static_cast<size_t>(comma - value)) : -1;
        const int32_t right = comma ? parse_rgb(comma + 1, strlen(comma + 1)) : -1;
        if (left < 0 || right < 0)
            refuse_value(word, "two colours LEFT,RIGHT as RRGGBB, such as ff0000,00ffff", value);
        emu_options.anaglyph_left = left;
        emu_options.anaglyph_right = right;
        return 2;
    }
    return 0;
}

// The standard decimal conversion: text without digits reads as 0.
void set_number(const char* word, int low, int high, int32_t* field) {
    long value = strtol(word, nullptr, 10);
    if (value >= low && value <= high) *field = static_cast<int32_t>(value);
}

} // namespace

EmuOptions default_options() {
    EmuOptions options{};
    options.brightness = 64;
    options.screen_width = 640;
    options.screen_height = 480;
    options.gfx_driver = 1;
    options.scale = 1;
    options.colour = -1;
    options.anaglyph_left = -1;
    options.anaglyph_right = -1;
    return options;
}

void print_usage() {
    for (const char* line : usage_lines)
        fputs(line, stdout);
    fflush(stdout);
}

void parse_options(int argc, char** argv) {
    emu_options = default_options();
    if (argc < 2) {
        print_usage();
        exit(EXIT_USAGE_ERROR);
    }
    if (same_word(argv[1], "-?") || same_word(argv[1], "-help")) {
        print_usage();
        exit(EXIT_USAGE_ASKED);
    }
    emu_options.rom_path = argv[1];
    // Console mode's own words mean nothing without it, and stay unknown words there.
    int console_words = 0;
    for (int i = 2; i < argc; i++)
        if (same_word(argv[i], "-console")) console_words = 1;

    for (int i = 2; i < argc; i++) {
        const char* word = argv[i];
        // A value-taking option given last, with no value, is skipped like an unknown word.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (const int taken = console_words ? parse_console_word(word, value) : 0) {
            i += taken - 1;
        } else if (same_word(word, "-display") && value) {
            for (const DisplayChoice& choice : display_choices) {
                if (same_word(value, choice.word)) {
                    emu_options.gfx_driver = choice.driver;
                    emu_options.screen_width = choice.width;
                    emu_options.screen_height = choice.height;
                    emu_options.display_chosen = 1;
                }
            }
            i++;
        } else if (same_word(word, "-dspmode") && value) {
            set_named(display_modes, value, &emu_options.display_mode);
            i++;
        } else if (same_word(word, "-pallet") && value) {
            set_named(palettes, value, &emu_options.palette);
            for (const NamedValue& entry : palettes)
                if (same_word(value, entry.word)) emu_options.palette_chosen = 1;
            i++;
        } else if (same_word(word, "-frmskp") && value) {
            set_number(value, 0, 9, &emu_options.frame_skip);
            i++;
        } else if (same_word(word, "-brite") && value) {
            set_number(value, 0, 127, &emu_options.brightness);
            i++;
        } else if (same_word(word, "-scale") && value) {
            set_number(value, 1, 4, &emu_options.scale);
            const long n = strtol(value, nullptr, 10);
            if (n >= 1 && n <= 4) emu_options.scale_chosen = 1;
            i++;
        } else if (same_word(word, "-wav") && value) {
            emu_options.wav_path = value;
            i++;
        } else if (same_word(word, "-frames") && value) {
            // A run told to end must not go on for ever on a count it could not read.
            char* end = nullptr;
            errno = 0;
            const long long frames = strtoll(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || frames < 1 || frames > INT32_MAX) {
                fprintf(stderr, "-frames takes a frame count of 1 to %d, not \"%s\"\n", INT32_MAX,
                        value);
                exit(1);
            }
            emu_options.frames = static_cast<int32_t>(frames);
            i++;
        } else if (same_word(word, "-input") && value) {
            emu_options.input_path = value;
            i++;
        } else if (same_word(word, "-savestate") && value) {
            emu_options.savestate_path = value;
            i++;
        } else if (same_word(word, "-loadstate") && value) {
            emu_options.loadstate_path = value;
            i++;
        } else if (same_word(word, "-shot") && value) {
            emu_options.shot_path = value;
            i++;
        } else if (same_word(word, "-headless")) {
            emu_options.headless = 1;
        } else if (same_word(word, "-symbols") && value) {
            emu_options.symbols_path = value;
            i++;
        } else if (same_word(word, "-warn")) {
            emu_options.warn = 1;
        } else if (same_word(word, "-nosound")) {
            emu_options.no_sound = 1;
        } else if (same_word(word, "-flip")) {
            emu_options.flip = 1;
        } else if (same_word(word, "-fixpal")) {
            emu_options.fix_palette = 1;
        } else if (same_word(word, "-disasm")) {
            emu_options.disasm = 1;
        } else if (same_word(word, "-debug")) {
            emu_options.debug = 1;
        } else if (same_word(word, "-stdout")) {
            emu_options.log_to_stdout = 1;
        } else if (same_word(word, "-console")) {
            emu_options.console = 1;
        }
    }
}
