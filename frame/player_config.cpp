// The player's configuration file (see the header).
//
//   # a comment
//   key.a = M                 a console button's key (the library's key name, without KEY_)
//   key.screenshot = P        one of halcot's keys
//   pad.a = button 0          the pad's button of a console button
//   pad.left = axis 0 -       an axis (counted over all the pad's sticks) and its end
//   option = -dspmode side    a default option word and its value
#include "frame/player_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "frame/options.h"
#include "frame/safe_file.h"

namespace {

// Larger than any configuration a player writes: a bigger file is not one.
constexpr size_t MAX_CONFIG_BYTES = 1 << 20;
constexpr int MAX_PAD_BUTTON = 31; // the library's MAX_JOYSTICK_BUTTONS - 1
constexpr int MAX_PAD_AXIS = 14;   // its MAX_JOYSTICK_STICKS x MAX_JOYSTICK_AXIS - 1

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = text.find_first_of(" \t", start);
        words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        at = end;
    }
    return words;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole decimal number from low to high, else -1.
int small_number(const std::string& s, int low, int high) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int n = atoi(s.c_str());
    return n >= low && n <= high ? n : -1;
}

int button_bit(const std::string& name) {
    for (int i = 0; i < button_name_count; i++)
        if (strcasecmp(name.c_str(), button_names[i].name) == 0) return button_names[i].bit;
    return -1;
}

int halcot_key_index(const std::string& name) {
    for (int i = 0; i < halcot_key_name_count; i++)
        if (strcasecmp(name.c_str(), halcot_key_names[i].name) == 0) return halcot_key_names[i].key;
    return -1;
}

// "M", "F11", "none": the scancode into *key, or why not.
std::string read_key(const std::vector<std::string>& value, int* key) {
    if (value.size() != 1) return "expected one key name";
    if (strcasecmp(value[0].c_str(), "none") == 0) {
        *key = NO_KEY;
        return "";
    }
    const int k = key_by_name(value[0].c_str());
    if (k == NO_KEY) return "unknown key \"" + value[0] + "\"";
    // Escape always ends the run.
    if (strcasecmp(value[0].c_str(), "ESC") == 0) return "ESC ends the run and cannot be bound";
    *key = k;
    return "";
}

// "button 3", "axis 2 +", "axis 2 -", "auto", "none".
std::string read_pad(const std::vector<std::string>& value, PadBinding* pad) {
    const std::string kind = value.empty() ? "" : lower(value[0]);
    if (value.size() == 1 && (kind == "auto" || kind == "none")) {
        *pad = PadBinding{kind == "auto" ? PadSource::AUTO : PadSource::NONE, 0, 0};
        return "";
    }
    if (kind == "button" && value.size() == 2) {
        const int n = small_number(value[1], 0, MAX_PAD_BUTTON);
        if (n < 0) return "a pad's buttons are 0-" + std::to_string(MAX_PAD_BUTTON);
        *pad = PadBinding{PadSource::BUTTON, static_cast<uint8_t>(n), 0};
        return "";
    }
    if (kind == "axis" && value.size() == 3 && (value[2] == "+" || value[2] == "-")) {
        const int n = small_number(value[1], 0, MAX_PAD_AXIS);
        if (n < 0) return "a pad's axes are 0-" + std::to_string(MAX_PAD_AXIS);
        *pad = PadBinding{PadSource::AXIS, static_cast<uint8_t>(n),
                          static_cast<int8_t>(value[2] == "+" ? 1 : -1)};
        return "";
    }
    return "expected \"button N\", \"axis N +\", \"axis N -\", \"auto\" or \"none\"";
}

// One line (without its comment); "" when it was good, else why it is refused.
std::string read_line(const std::string& line, PlayerConfig* config) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return "expected NAME = VALUE";
    const std::vector<std::string> names = split_words(line.substr(0, equals));
    const std::vector<std::string> value = split_words(line.substr(equals + 1));
    if (names.size() != 1) return "expected NAME = VALUE";
    const std::string name = lower(names[0]);
    if (value.empty()) return "no value for " + name;

    if (name == "option") {
        const std::string why = check_default_option(value);
        if (!why.empty()) return why;
        const std::string& word = value[0];
        config->option_words.push_back(word[0] == '-' ? word : "-" + word);
        if (value.size() == 2) config->option_words.push_back(value[1]);
        return "";
    }
    const size_t dot = name.find('.');
    const std::string group = name.substr(0, dot);
    const std::string what = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (group == "key") {
        const int bit = button_bit(what);
        const int own = halcot_key_index(what);
        if (bit < 0 && own < 0) return "unknown entry \"" + names[0] + "\"";
        int k = NO_KEY;
        const std::string why = read_key(value, &k);
        if (!why.empty()) return why;
        if (bit >= 0)
            config->bindings.button_keys[bit] = k;
        else
            config->bindings.halcot_keys[own] = k;
        return "";
    }
    if (group == "pad") {
        const int bit = button_bit(what);
        if (bit < 0) return "unknown entry \"" + names[0] + "\"";
        PadBinding pad{};
        const std::string why = read_pad(value, &pad);
        if (!why.empty()) return why;
        config->bindings.pad[bit] = pad;
        return "";
    }
    return "unknown entry \"" + names[0] + "\"";
}

bool console_run_reads_config() {
    // A headless run is a script's: it stays the same whoever runs it, unless it names a file.
    return emu_options.console == 1 && (emu_options.headless == 0 || emu_options.config_path);
}

} // namespace

PlayerConfig parse_player_config(const std::string& name, const std::string& text) {
    PlayerConfig config;
    config.bindings = default_key_bindings();
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        number++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // A line is good or left out whole: what it would set keeps its default.
        PlayerConfig attempt = config;
        const std::string why = read_line(line, &attempt);
        if (why.empty())
            config = attempt;
        else
            config.warnings.push_back(name + ":" + std::to_string(number) + ": " + why);
    }
    return config;
}

std::string player_config_path() {
    if (emu_options.config_path != nullptr) return emu_options.config_path;
    // The XDG base directories: a relative XDG_CONFIG_HOME is to be ignored.
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/halcot/halcot.cfg";
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/halcot/halcot.cfg";
    return "";
}

int load_player_config(std::vector<std::string>* option_words) {
    if (emu_options.config_path != nullptr && emu_options.console == 0) {
        printf("\n-config applies only in console mode (-console)"); // kept as is
        return 1;
    }
    if (!console_run_reads_config()) return 1;
    const std::string path = player_config_path();
    if (path.empty()) return 1;
    FILE* file = open_regular_file(path.c_str());
    if (file == nullptr) {
        const int why = errno;
        // No file is no configuration, unless the player named one.
        if (why == ENOENT && emu_options.config_path == nullptr) return 1;
        fprintf(stderr, "%s: cannot read the configuration: %s\n", path.c_str(),
                why == EINVAL ? "not a plain file" : strerror(why));
        return emu_options.config_path == nullptr ? 1 : 0;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= MAX_CONFIG_BYTES)
        text.append(chunk, n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed || text.size() > MAX_CONFIG_BYTES) {
        fprintf(stderr, "%s: cannot read the configuration: %s\n", path.c_str(),
                failed ? "a read failed" : "larger than 1 MB");
        return emu_options.config_path == nullptr ? 1 : 0;
    }
    const PlayerConfig config = parse_player_config(path, text);
    for (const std::string& w : config.warnings)
        fprintf(stderr, "%s\n", w.c_str());
    key_bindings = config.bindings;
    option_words->insert(option_words->end(), config.option_words.begin(),
                         config.option_words.end());
    return 1;
}
