// Start-up and shutdown.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/disassembler.h"
#include "debug/monitor.h"
#include "debug/symbols.h"
#include "frame/cartridge.h"
#include "frame/cartridge_header.h"
#include "frame/log.h"
#include "frame/options.h"
#include "frame/player_config.h"
#include "frame/safe_file.h"
#include "frame/scripted_run.h"
#include "machine/machine_run.h"
#include "machine/warnings.h"
#include "machine/host.h"
#include "platform/console_keys.h"
#include "platform/host_input.h"
#include "platform/pad_list.h"
#include "platform/sound_output.h"
#include "video/frame_loop.h"
#include "machine/machine.h"

namespace {

const char banner_line1[] = "halcot";                                  // kept as is
const char banner_line2[] = "an emulator of the Nintendo Virtual Boy"; // kept as is

// The instructions run before the display comes up.
constexpr int32_t STARTUP_INSTRUCTIONS = 0x20000;

int save_written = 0;

// "-warn": each kind's first line, on standard error and in the log.
void show_warning(const char* line) {
    fprintf(stderr, "%s\n", line);
    if (log_stream != nullptr) fprintf(log_stream, "\n%s", line);
}

void show_warning_counts() {
    for (int k = 0; k < WARN_KINDS; k++) {
        if (warnings.count[k] == 0) continue;
        char line[64];
        // kept as is
        snprintf(line, sizeof line, "warn: %s %lu times", warn_names[k],
                 static_cast<unsigned long>(warnings.count[k]));
        show_warning(line);
    }
}

// Console mode names the game in the window's title and the log.
void log_cartridge_header() {
    const CartridgeHeader h = read_cartridge_header(rom.buffer, rom.end - rom.start + 1);
    if (!h.present) return;
    game_title = h.title;
    // kept as is
    debug_log(LOG_START, log_stream,
              "\nCartridge \"%s\", maker \"%s\", game code \"%s\", version 1.%d", h.title.c_str(),
              h.maker.c_str(), h.game_code.c_str(), h.version);
}

int write_save() {
    save_written = 1;
    if (machine.cart_ram_used == 1 && !save_cartridge_ram()) {
        fputs("\nError opening sram.bin", stdout); // kept as is
        return 0;
    }
    return 1;
}

// The invalid-PC stop and the failures of loading end the process with exit(): the
// battery-backed RAM must still reach its file, as it would survive a crash on the console.
void write_save_on_early_exit() {
    if (save_written == 0) write_save();
    sound_recording_finish();
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;

    printf("%s\n%s\n", banner_line1, banner_line2);
    parse_options(argc, argv);
    if (emu_options.list_pads == 1) return list_pads();
    // The player's configuration (console mode only): its option words come before the command
    // line's, which override them.
    std::vector<std::string> default_words;
    if (!load_player_config(&default_words)) return 1;
    if (!default_words.empty()) parse_options_with_defaults(argc, argv, default_words);
    log_open();
    if (emu_options.log_to_stdout == 0)
        debug_log(LOG_START, log_stream, "\n%s\n%s", banner_line1, banner_line2);
    install_stop_signals();
    install_host_hooks();
    // What killed runs left where this one writes: the save's folder, the current one, the WAV's.
    remove_stale_temporary_files_beside(emu_options.rom_path);
    remove_stale_temporary_files_beside("v810_err.txt");
    if (emu_options.wav_path != nullptr) remove_stale_temporary_files_beside(emu_options.wav_path);
    load_cartridge(emu_options.rom_path);
    atexit(write_save_on_early_exit);
    cpu_reset();

    machine.mode = emu_options.console ? MachineMode::Console : MachineMode::Counted;
    if (console_mode()) log_cartridge_header();
    record_executed_addresses = emu_options.disasm == 1;
    warnings_enable(console_mode() && emu_options.warn == 1);
    machine_host.warn = show_warning;
    if (!scripted_run_prepare() || !sound_recording_start()) exit(1);
    if (emu_options.debug == 1) {
        // The monitor's console steps on the clock from power-on, as the window's game run does.
        if (console_mode()) console_reset();
        std::string error;
        if (emu_options.symbols_path != nullptr && !symbols_load(emu_options.symbols_path, &error))
            fprintf(stderr, "error: %s: %s\n", emu_options.symbols_path, error.c_str());
        monitor_run();
    } else {
        // On the console's clock the game starts with its first frame, in the window.
        // A state goes on from where it was taken, past the start-up.
        if (!console_mode() && !scripted_run_resumes() &&
            cpu_run(STARTUP_INSTRUCTIONS, 0) == CPU_INVALID_PC)
            exit_on_invalid_pc();
        CpuStop stop = CPU_STOP_REQUESTED;
        if (stop_signal == 0 && emu_options.headless == 1)
            headless_run(&stop);
        else if (stop_signal == 0 && !run_emulation(&stop))
            status = 1;
        if (stop == CPU_INVALID_PC) exit_on_invalid_pc();
    }

    show_warning_counts();
    if (emu_options.disasm == 1) {
        visited_list_print();
        visited_list_free();
    }
    if (!scripted_run_finish(status == 0)) status = 1;
    log_close();
    if (!write_save()) status = 1;
    if (!sound_recording_finish()) status = 1;
    fflush(stdout);
    return status;
}
