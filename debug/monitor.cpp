// Placeholder until the monitor lands.
#include "debug/monitor.h"

void monitor_run() {}
