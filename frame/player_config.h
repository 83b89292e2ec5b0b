// The player's configuration file: the keys of the console's buttons and of halcot's own keys,
// the game pad's buttons and axes, and default option words. It applies in console mode only, so
// the default mode keeps its fixed keys and options.
#pragma once

#include <string>
#include <vector>

#include "platform/key_bindings.h"

// What a configuration file gave: the bindings (the defaults where a line said nothing or was
// bad) and the option words ("-scale", "3", ...), with one "FILE:LINE: reason" per bad line.
struct PlayerConfig {
    KeyBindings bindings;
    std::vector<std::string> option_words;
    std::vector<std::string> warnings;
};

// Reads the text of a configuration file named `name` (for the warnings).
PlayerConfig parse_player_config(const std::string& name, const std::string& text);

// The file a run reads: -config's, else $XDG_CONFIG_HOME/halcot/halcot.cfg, else
// ~/.config/halcot/halcot.cfg; "" when there is no home to look in.
std::string player_config_path();

// In console mode (a headless run only with -config): reads the file, prints its warnings on
// standard error, installs its bindings and adds its option words to *option_words. A missing
// file is no configuration; a file -config names that cannot be read gets one line on standard
// error and returns 0.
int load_player_config(std::vector<std::string>* option_words);
