// The command monitor on the text console ("-debug").
#pragma once

// Reads and obeys command lines from standard input until "q" or the end of the input.
void monitor_run();
