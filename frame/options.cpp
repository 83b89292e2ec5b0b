// The command line: option words and values, compared without regard to letter case.
#include "frame/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "platform/key_bindings.h"

// Turns the command line into the global emu_options, prints the help texts, and judges the option
// words a configuration file may supply. parse_options starts from default_options and walks the
// words left to right, so a later word overrides an earlier one. parse_options_with_defaults
// relies on that order: it splices the configuration's words in front of the user's own and parses
// everything again. Most bad values on the command line leave the field as it was, while -frames
// and the console-mode colours end the run; check_default_option instead reports bad input as
// text, using the same word tables as the parser.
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

// One word sets three fields together. The v2 words keep the size and change only the driver: 800
// gives driver 1 at 800x600, 800v2 gives driver 2 at 800x600.
struct DisplayChoice {
    const char* word;
    int driver, width, height;
};
// kept as is
const DisplayChoice display_choices[] = {
    {"320", 0, 320, 200},   {"640", 1, 640, 480},   {"640v2", 2, 640, 480},   {"800", 1, 800, 600},
    {"800v2", 2, 800, 600}, {"1024", 1, 1024, 768}, {"1024v2", 2, 1024, 768},
};

// Several words may share a value: in palettes, normal and rb both give 0, red and rg both give 1.
struct NamedValue {
    const char* word;
    int value;
};
// kept as is
const NamedValue display_modes[] = {{"normal", 0},     {"red_blue", 1}, {"interlace", 2},
                                    {"over_under", 3}, {"side", 4},     {"cscope", 5}};
// kept as is
const NamedValue palettes[] = {{"normal", 0}, {"rb", 0}, {"red", 1}, {"rg", 1}, {"rbg", 2}};

// The options halcot adds to the usage text's, one line each in --help.
struct OptionHelp {
    const char* word;
    const char* values; // "" when it takes none
    const char* effect;
};
// kept as is
const OptionHelp added_options[] = {
    {"-scale", "1-4", "show the screen this many times larger"},
    {"-console", "", "the console's own clock and hardware, paced to real time"},
    {"-nosound", "", "in console mode, open no sound device"},
    {"-wav", "file", "in console mode, record all the sound to this WAV file"},
    {"-headless", "", "no window, no sound device, no X display; unpaced"},
    {"-frames", "1-2147483647", "end the run after this many frames"},
    {"-input", "file", "the console's buttons frame by frame"},
    {"-savestate", "file", "write the machine's state at the end of the run"},
    {"-loadstate", "file", "start from a state instead of power-on"},
    {"-shot", "file", "at the end of the run write the presented picture (.png or .bmp)"},
    {"-warn", "", "in console mode, tell where the console would behave otherwise"},
    {"-symbols", "file", "under -debug -console, the game's names: its ELF or an nm list"},
    {"-config", "file", "in console mode, the configuration file instead of halcot.cfg"},
    {"-listpads", "", "list the game pads found, then end"},
    {"-fullscreen", "", "in console mode, start with the picture filling the screen"},
    {"-colour", "RRGGBB", "in console mode, the colour of the one-picture layouts"},
    {"-anaglyph", "LEFT,RIGHT", "in console mode, the glasses' two colours in red_blue"},
    {"--help", "", "this text"},
};

// Neither pointer may be null, so callers test an option's value before passing it here.
bool same_word(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// An unknown word leaves the field untouched and nothing tells the caller, which is why -pallet
// searches its table again to learn whether a scheme was really named.
template <size_t N> void set_named(const NamedValue (&table)[N], const char* word, int32_t* field) {
    for (const NamedValue& entry : table)
        if (same_word(word, entry.word)) *field = entry.value;
}

// Six hexadecimal digits, RRGGBB, as 0xRRGGBB; -1 for anything else.
int32_t parse_rgb(const char* text, size_t length) {
    // The length is passed in because the text need not end there: parse_anaglyph hands over the
    // half before its comma. Exactly six digits also bound the result to 0xFFFFFF, so a good
    // colour can never be negative and -1 stays free to mean failure.
    if (length != 6) return -1;
    int32_t rgb = 0;
    for (size_t k = 0; k < length; k++) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        // Each digit moves the earlier ones up four bits: 00ff00 goes 0, 0, 0xf, 0xff, 0xff0,
        // 0xff00.
        rgb = rgb << 4 | digit;
    }
    return rgb;
}

// LEFT,RIGHT, each RRGGBB; false for anything else (null included).
bool parse_anaglyph(const char* text, int32_t* left, int32_t* right) {
    const char* comma = text ? strchr(text, ',') : nullptr;
    // Without a comma both outputs stay as they were; past this point they are written even when
    // the result is false, so callers pass locals and copy them only on success.
    if (comma == nullptr) return false;
    *left = parse_rgb(text, static_cast<size_t>(comma - text));
    *right = parse_rgb(comma + 1, strlen(comma + 1));
    // A second comma also fails, since it falls in the right half, which then has more than six
    // characters or a character that is no hexadecimal digit.
    return *left >= 0 && *right >= 0;
}

// Never returns, so the code after a call may take the value as good. main parses the options
// before it registers write_save_on_early_exit, so this exit does not write the cartridge's RAM.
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
        // A missing value becomes -1 and is refused like a malformed one, which also keeps strlen
        // away from null.
        const int32_t rgb = value ? parse_rgb(value, strlen(value)) : -1;
        if (rgb < 0) refuse_value(word, "a colour RRGGBB (hexadecimal), such as ff0000", value);
        emu_options.colour = rgb;
        return 2;
    }
    if (same_word(word, "-anaglyph")) {
        int32_t left = -1, right = -1;
        if (!parse_anaglyph(value, &left, &right))
            refuse_value(word, "two colours LEFT,RIGHT as RRGGBB, such as ff0000,00ffff", value);
        emu_options.anaglyph_left = left;
        emu_options.anaglyph_right = right;
        return 2;
    }
    return 0;
}

// The standard decimal conversion: text without digits reads as 0.
void set_number(const char* word, int low, int high, int32_t* field) {
    // Trailing text is ignored and a number out of range keeps the field's current value: for
    // -brite, 90x sets 90 and 200 changes nothing. check_range is stricter and wants the whole
    // text to be a number.
    long value = strtol(word, nullptr, 10);
    if (value >= low && value <= high) *field = static_cast<int32_t>(value);
}

} // namespace

EmuOptions default_options() {
    // The empty braces zero every number and null every path, so only defaults other than 0 are
    // set below.
    EmuOptions options{};
    options.brightness = 64;
    options.screen_width = 640;
    options.screen_height = 480;
    options.gfx_driver = 1;
    options.scale = 1;
    // 0 is a real colour, black, so -1 marks the colours as not chosen.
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

void print_long_help() {
    for (const char* line : usage_lines)
        fputs(line, stdout);
    for (const OptionHelp& o : added_options) {
        char word[40];
        // An option without values uses the format with a single %s, and the unused last argument
        // is then ignored, as printf's rules allow.
        snprintf(word, sizeof word, o.values[0] ? "%s (%s)" : "%s", o.word, o.values);
        printf("  %-26s %s\n", word, o.effect);
    }
    printf(" In console mode the configuration file is $XDG_CONFIG_HOME/halcot/halcot.cfg\n"
           " (~/.config/halcot/halcot.cfg), or the file -config names.\n");
    print_key_help(stdout);
    fflush(stdout);
}

void parse_options(int argc, char** argv) {
    // Starting afresh lets a second parse, made once the configuration is read, keep nothing from
    // the first.
    emu_options = default_options();
    if (argc < 2) {
        print_usage();
        exit(EXIT_USAGE_ERROR);
    }
    if (same_word(argv[1], "-?") || same_word(argv[1], "-help")) {
        print_usage();
        exit(EXIT_USAGE_ASKED);
    }
    // Looks at every word before any option is read, so --help wins even after a value that would
    // end the run. Unlike the other words it must be in lower case.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            print_long_help();
            exit(EXIT_USAGE_ASKED);
        }
    }
    // The pads are listed without a cartridge.
    if (same_word(argv[1], "-listpads")) {
        // Only the first word is read here and rom_path stays null, so the caller must act on
        // list_pads before it uses the cartridge's path, as main does.
        emu_options.list_pads = 1;
        return;
    }
    emu_options.rom_path = argv[1];
    // Console mode's own words mean nothing without it, and stay unknown words there.
    int console_words = 0;
    // A separate pass, because -console may stand after the words it enables: -colour ff0000
    // -console works as well as the reverse order.
    for (int i = 2; i < argc; i++)
        if (same_word(argv[i], "-console")) console_words = 1;

    for (int i = 2; i < argc; i++) {
        const char* word = argv[i];
        // A value-taking option given last, with no value, is skipped like an unknown word.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (const int taken = console_words ? parse_console_word(word, value) : 0) {
            // The loop's own i++ steps over the option word, so only the rest is added here: 0 for
            // -fullscreen, 1 for -colour and its value.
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
            // The value is stepped over even when it matched nothing, so it is not then read as an
            // option itself.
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
            // set_number does not say whether it stored anything, so the range is tested again:
            // -scale 7 leaves both scale and scale_chosen alone. The limits here must match those
            // in the call above.
            const long n = strtol(value, nullptr, 10);
            if (n >= 1 && n <= 4) emu_options.scale_chosen = 1;
            i++;
        } else if (same_word(word, "-wav") && value) {
            // Only the pointer is kept, here and for the other paths, so the word's text must live
            // as long as emu_options is in use.
            emu_options.wav_path = value;
            i++;
        } else if (same_word(word, "-frames") && value) {
            // A run told to end must not go on for ever on a count it could not read.
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old error
            // would otherwise look like a bad count.
            errno = 0;
            const long long frames = strtoll(value, &end, 10);
            // Refuses overflow, no digits, trailing text such as 10x, and counts outside the
            // field's range. 0 is refused too, because in the field it means a run without end.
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
        } else if (same_word(word, "-config") && value) {
            emu_options.config_path = value;
            i++;
        } else if (same_word(word, "-listpads")) {
            emu_options.list_pads = 1;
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

void parse_options_with_defaults(int argc, char** argv, const std::vector<std::string>& defaults) {
    // The copy below needs both the program's name and the cartridge; with fewer words
    // parse_options prints the usage text and exits.
    if (argc < 2) {
        parse_options(argc, argv);
        return;
    }
    // With a default of -scale 3 and a command line of game.vb -scale 2, the list becomes halcot
    // game.vb -scale 3 -scale 2, and the last one wins. A command-line value that the parser
    // ignores leaves the configuration's in force: -brite 200 after a default of -brite 100 gives
    // 100.
    std::vector<char*> words(argv, argv + 2);
    // parse_options does not write through argv, so the const_cast changes no string. The vector
    // of pointers ends with this call, but the strings belong to the caller, and a path option
    // among them would leave emu_options pointing into them.
    for (const std::string& d : defaults)
        words.push_back(const_cast<char*>(d.c_str()));
    words.insert(words.end(), argv + 2, argv + argc);
    parse_options(static_cast<int>(words.size()), words.data());
}

namespace {

// Builds the list for a message from the table itself, so a word added to the table shows up there
// too: normal, rb, red, rg, rbg.
std::string words_of(const NamedValue* table, size_t n) {
    std::string list;
    for (size_t i = 0; i < n; i++)
        list += std::string(i == 0 ? "" : ", ") + table[i].word;
    return list;
}

// Each check gives "" for a good value, else what the option takes.
std::string check_display(const char* v) {
    // Searches the table parse_options uses, so a word accepted here is one the parser will act
    // on; the text returned below is written by hand and must follow the table.
    for (const DisplayChoice& c : display_choices)
        if (same_word(v, c.word)) return "";
    return "320, 640, 640v2, 800, 800v2, 1024 or 1024v2";
}
std::string check_dspmode(const char* v) {
    for (const NamedValue& m : display_modes)
        if (same_word(v, m.word)) return "";
    return words_of(display_modes, std::size(display_modes));
}
std::string check_pallet(const char* v) {
    for (const NamedValue& p : palettes)
        if (same_word(v, p.word)) return "";
    return words_of(palettes, std::size(palettes));
}
std::string check_range(const char* v, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long n = strtol(v, &end, 10);
    // The whole text must be one number in range: for 0-9, both 12 and 3x are refused, and so is
    // text without digits, which set_number would read as 0.
    if (errno == 0 && end != v && *end == '\0' && n >= low && n <= high) return "";
    return std::to_string(low) + "-" + std::to_string(high);
}
std::string check_frmskp(const char* v) {
    return check_range(v, 0, 9);
}
std::string check_brite(const char* v) {
    return check_range(v, 0, 127);
}
std::string check_scale(const char* v) {
    return check_range(v, 1, 4);
}
std::string check_colour(const char* v) {
    return parse_rgb(v, strlen(v)) >= 0 ? "" : "a colour RRGGBB";
}
std::string check_anaglyph(const char* v) {
    int32_t left = -1, right = -1;
    return parse_anaglyph(v, &left, &right) ? "" : "two colours LEFT,RIGHT (RRGGBB each)";
}

// The options a player may make the default; the rest (the cartridge's files, the run's end,
// the mode itself) belong on the command line.
struct DefaultOption {
    // Held without the dash, which check_default_option strips from the given word and puts back
    // in its messages.
    const char* word;
    std::string (*check)(const char* value); // null: the option takes no value
};
// None of these takes a path, so words that pass check_default_option leave no pointer in
// emu_options. An option added here must also be known to parse_options, or it would be accepted
// and then skipped.
const DefaultOption default_options_allowed[] = {
    {"display", check_display}, {"dspmode", check_dspmode}, {"pallet", check_pallet},
    {"frmskp", check_frmskp},   {"brite", check_brite},     {"scale", check_scale},
    {"flip", nullptr},          {"fixpal", nullptr},        {"nosound", nullptr},
    {"warn", nullptr},          {"fullscreen", nullptr},    {"anaglyph", check_anaglyph},
    {"colour", check_colour},
};

} // namespace

std::string check_default_option(const std::vector<std::string>& words) {
    if (words.empty()) return "no option given";
    const std::string& given = words[0];
    const char* word = given.c_str();
    // Strips one dash at most, so scale and -scale both match but --scale does not.
    if (word[0] == '-') word++;
    for (const DefaultOption& o : default_options_allowed) {
        if (!same_word(word, o.word)) continue;
        const std::string dashed = std::string("-") + o.word;
        // The word count is checked before the value is used: a flag must stand alone, and the
        // others need exactly one value, so words[1] exists when the check reads it.
        if (o.check == nullptr) return words.size() == 1 ? "" : dashed + " takes no value";
        if (words.size() != 2) return dashed + " takes one value";
        const std::string takes = o.check(words[1].c_str());
        // A refused value names what would do: -scale 9 gives -scale takes 1-4, not "9".
        return takes.empty() ? "" : dashed + " takes " + takes + ", not \"" + words[1] + "\"";
    }
    // Reached when no entry matched, which includes real options that are not allowed as defaults,
    // such as -console or -wav. The word is quoted as it was given, dash and case included.
    return "\"" + given + "\" is not an option a configuration can give";
}
