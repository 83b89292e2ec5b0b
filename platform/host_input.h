// What the core asks the host through its hooks: the keypad's buttons and whether a run is to
// stop. install_host_hooks puts both in place; the program and the tests call it.
#pragma once

#include <cstdint>

// The buttons held on the PC keyboard or the game pad, in the keypad word's bit order (bit 1,
// the signature, is left to the bus). Also applies the settings keys at the same moment: the
// highest digit held sets the frame skip, '[' and ']' clear and set the eye swap (']' wins).
uint16_t host_keypad_word();

// Nonzero when a stop signal arrived or ESC was pressed on the terminal.
int host_stop_requested();

// Fills the core's host record: the buttons, the stop check and the log.
void install_host_hooks();
