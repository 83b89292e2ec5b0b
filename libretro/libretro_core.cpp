// halcot as a libretro core: the console-mode machine driven by a libretro frontend, one display
// frame per retro_run. The frontend brings the window, the sound device, the pad, the files.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libretro.h>

#include "bus/memory_map.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"
#include "video/frame_buffers.h"
#include "video/renderer.h"

namespace {

constexpr int EYE_WIDTH = 384;
constexpr int EYE_HEIGHT = 224;
constexpr double FRAMES_PER_SECOND = 50.0;
// About 41,666.7 stereo pairs a second, or some 833.3 per display frame at 50 frames a second: not
// a whole number.
constexpr double SAMPLE_RATE = 20000000.0 / 480.0; // the sound unit's clock: the processor's / 480
// The smallest image holding the reset vector, which sits 16 bytes before the image's end.
constexpr size_t SMALLEST_IMAGE = 16;

// The frontend's callbacks, null until it hands them over. The code that uses a stored one tests
// it for null first; log_cb stays null with a frontend that offers no log.
retro_environment_t environ_cb;
retro_video_refresh_t video_cb;
retro_audio_sample_batch_t audio_batch_cb;
retro_input_poll_t input_poll_cb;
retro_input_state_t input_state_cb;
retro_log_printf_t log_cb;

enum class Layout { LeftEye, RedBlue, RedCyan, RedGreen, SideBySide, OverUnder };
struct LayoutName {
    const char* value;
    Layout layout;
};
// The names must match the values in option_definitions and legacy_variables letter for letter:
// read_settings ignores a layout name it does not find here.
constexpr LayoutName layout_names[] = {
    {"left", Layout::LeftEye},
    {"red_blue", Layout::RedBlue},
    {"red_cyan", Layout::RedCyan},
    {"red_green", Layout::RedGreen},
    {"side_by_side", Layout::SideBySide},
    {"over_under", Layout::OverUnder},
};

// The defaults here equal the options' own defaults (left, red, disabled), so a frontend that
// answers no option query gives the same picture as one with untouched options.
struct Settings {
    Layout layout = Layout::LeftEye;
    bool grey = false;
    bool low_battery = false;
};
Settings settings;

bool game_loaded = false;
// Cleared by power_on and by loading a state, the two ways to get the program running again.
bool stopped = false; // the program left the image: the picture stays as it was
// Measured once per loaded game, so the size told to the frontend stays the same while the game
// runs; 0 again after unloading.
size_t state_size = 0;
RendererMemory renderer_memory;
// Room for 768 x 448 pixels, enough for either doubled layout, so a change of layout needs no new
// buffer. Rows are packed at the current layout's width, not at 768.
std::vector<uint32_t> picture(static_cast<size_t>(EYE_WIDTH) * 2 * EYE_HEIGHT * 2);

retro_core_option_v2_category option_categories[] = {
    {"video", "Picture", "How the two eyes' pictures are shown."},
    {"input", "Controller", "The controller's battery."},
    {nullptr, nullptr, nullptr},
};

// The keys are the ones read_settings asks for, and each default must be one of the listed values.
// A value with a null label is shown as the value itself. The all-null entry ends the list.
retro_core_option_v2_definition option_definitions[] = {
    {"halcot_layout",
     "Stereo layout",
     "Layout",
     "How the console's two eye pictures are put on the screen: the left eye alone, an anaglyph "
     "for coloured glasses, or both side by side or one over the other.",
     nullptr,
     "video",
     {{"left", "Left eye only"},
      {"red_blue", "Anaglyph red/blue"},
      {"red_cyan", "Anaglyph red/cyan"},
      {"red_green", "Anaglyph red/green"},
      {"side_by_side", "Side by side (768 x 224)"},
      {"over_under", "Over/under (384 x 448)"},
      {nullptr, nullptr}},
     "left"},
    {"halcot_colour",
     "Colour",
     "Colour",
     "The colour of the picture in the single-picture layouts: the console's red, or grey. The "
     "anaglyphs always use their glasses' colours.",
     nullptr,
     "video",
     {{"red", "Red"}, {"grey", "Grey"}, {nullptr, nullptr}},
     "red"},
    {"halcot_low_battery",
     "Low battery",
     "Low battery",
     "Tells the game the controller's battery is low.",
     nullptr,
     "input",
     {{"disabled", nullptr}, {"enabled", nullptr}, {nullptr, nullptr}},
     "disabled"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};

retro_core_options_v2 options_v2 = {option_categories, option_definitions};

// For frontends without the option definitions: "description; default|other|...".
const retro_variable legacy_variables[] = {
    {"halcot_layout", "Stereo layout; left|red_blue|red_cyan|red_green|side_by_side|over_under"},
    {"halcot_colour", "Colour; red|grey"},
    {"halcot_low_battery", "Low battery; disabled|enabled"},
    {nullptr, nullptr},
};

void log_line(retro_log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer, so a message is cut after 511 characters. The result goes out as an
// argument of "%s": a percent sign in a file's or state's text is not read as a format again.
void log_line(retro_log_level level, const char* format, ...) {
    if (log_cb == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_cb(level, "[halcot] %s\n", text);
}

// The core's messages begin with a newline and end without one; the frontend wants the reverse.
void host_log(const char* text) {
    if (log_cb == nullptr) return;
    // Stops at the closing zero byte at the latest, so a text of newlines alone becomes an empty
    // message.
    while (*text == '\n')
        text++;
    log_cb(RETRO_LOG_INFO, "[halcot] %s\n", text);
}

// Hands the samples on until the frontend has taken them all, since it may take fewer than
// offered. The count is in stereo pairs, the pointer in single samples: of 800 pairs with 500
// taken, the pointer moves on by 1000 and 300 pairs remain.
void host_sound(const int16_t* frames, int count) {
    if (audio_batch_cb == nullptr) return;
    while (count > 0) {
        const size_t taken = audio_batch_cb(frames, static_cast<size_t>(count));
        if (taken == 0) break; // a frontend taking nothing would never let us finish
        frames += 2 * taken;
        count -= static_cast<int>(taken);
    }
}

// The RetroPad's buttons in keypad-word bit order. The right pad has the right stick too.
struct PadBit {
    unsigned id;
    int bit;
};
// The console's right pad has no RetroPad counterpart, so X, R2, Y and L2 stand for its up, right,
// left and down. Bit 0 is not here: it is the low battery flag, set from the options.
constexpr PadBit pad_bits[] = {
    {RETRO_DEVICE_ID_JOYPAD_A, 2},      {RETRO_DEVICE_ID_JOYPAD_B, 3},
    {RETRO_DEVICE_ID_JOYPAD_R, 4},      {RETRO_DEVICE_ID_JOYPAD_L, 5},
    {RETRO_DEVICE_ID_JOYPAD_X, 6},      {RETRO_DEVICE_ID_JOYPAD_R2, 7},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, 8},  {RETRO_DEVICE_ID_JOYPAD_LEFT, 9},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, 10},  {RETRO_DEVICE_ID_JOYPAD_UP, 11},
    {RETRO_DEVICE_ID_JOYPAD_START, 12}, {RETRO_DEVICE_ID_JOYPAD_SELECT, 13},
    {RETRO_DEVICE_ID_JOYPAD_Y, 14},     {RETRO_DEVICE_ID_JOYPAD_L2, 15},
};
constexpr int LOW_BATTERY_BIT = 0;
// The same bits that X, R2, L2 and Y set in pad_bits; a change to one place needs the other.
constexpr int RIGHT_UP_BIT = 6, RIGHT_RIGHT_BIT = 7, RIGHT_LEFT_BIT = 14, RIGHT_DOWN_BIT = 15;
constexpr int STICK_THRESHOLD = 0x4000; // half way

// Only labels for the frontend's input menu; the mapping itself is in pad_bits and
// host_keypad_word and must be kept in step by hand. The entry with the null description ends the
// list.
const retro_input_descriptor input_descriptors[] = {
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Left pad up"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Left pad down"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left pad left"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Left pad right"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "A"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "B"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, "L"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R, "R"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Start"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Select"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Right pad up"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L2, "Right pad down"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, "Right pad left"},
    {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R2, "Right pad right"},
    {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X,
     "Right pad left/right"},
    {0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y,
     "Right pad up/down"},
    {0, 0, 0, 0, nullptr},
};

// Builds the word afresh from the state of the frontend's last poll. Buttons and stick are or-ed
// together, so either can press a right pad direction, and opposite directions can be set at once
// when the two disagree.
uint16_t host_keypad_word() {
    if (input_state_cb == nullptr) return 0;
    unsigned word = settings.low_battery ? 1u << LOW_BATTERY_BIT : 0u;
    for (const PadBit& p : pad_bits)
        if (input_state_cb(0, RETRO_DEVICE_JOYPAD, 0, p.id) != 0) word |= 1u << p.bit;
    const int x = input_state_cb(0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
                                 RETRO_DEVICE_ID_ANALOG_X);
    const int y = input_state_cb(0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
                                 RETRO_DEVICE_ID_ANALOG_Y);
    // Libretro's axes grow to the right and downwards, so a negative y is up. With a threshold of
    // 16384, y = -20000 sets bit 6, while -16383 to 16383 sets nothing. Both axes are tested, so a
    // diagonal sets two bits.
    if (x <= -STICK_THRESHOLD) word |= 1u << RIGHT_LEFT_BIT;
    if (x >= STICK_THRESHOLD) word |= 1u << RIGHT_RIGHT_BIT;
    if (y <= -STICK_THRESHOLD) word |= 1u << RIGHT_UP_BIT;
    if (y >= STICK_THRESHOLD) word |= 1u << RIGHT_DOWN_BIT;
    return static_cast<uint16_t>(word);
}

// The value of an option, or null when there is no frontend callback or the query is refused. The
// string is the frontend's: compare it at once and do not keep it.
const char* option_value(const char* key) {
    retro_variable variable{key, nullptr};
    if (environ_cb == nullptr || !environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &variable))
        return nullptr;
    return variable.value;
}

// An option without an answer keeps its present setting, and so does an unknown layout name. The
// other two are yes-or-no: any answer but "grey" means red, any but "enabled" a good battery.
void read_settings() {
    if (const char* v = option_value("halcot_layout"))
        for (const LayoutName& l : layout_names)
            if (strcmp(v, l.value) == 0) settings.layout = l.layout;
    if (const char* v = option_value("halcot_colour")) settings.grey = strcmp(v, "grey") == 0;
    if (const char* v = option_value("halcot_low_battery"))
        settings.low_battery = strcmp(v, "enabled") == 0;
}

// The base size follows the layout, while the maximum is 768 x 448 for all of them. That lets a
// layout change during a game be announced as a mere change of geometry, which libretro allows
// only within the maximum.
retro_game_geometry geometry() {
    unsigned width = EYE_WIDTH, height = EYE_HEIGHT;
    if (settings.layout == Layout::SideBySide) width *= 2;
    if (settings.layout == Layout::OverUnder) height *= 2;
    return {width, height, EYE_WIDTH * 2, EYE_HEIGHT * 2,
            static_cast<float>(width) / static_cast<float>(height)};
}

// The display's brightness: the shade of pixel values 1-3 is BRTA, BRTA + BRTB and
// BRTA + BRTB + BRTC, scaled down together when the brightest passes 63, out of 63.
void shade_intensities(uint8_t out[4]) {
    const int32_t t1 = machine.vip_regs.BRTA;
    const int32_t t2 = t1 + machine.vip_regs.BRTB;
    const int32_t t3 = t2 + machine.vip_regs.BRTC;
    // With a sum of at most 63 the divisor is 64 and the shades stay as they are; this also rules
    // out dividing by zero. Registers 32, 64 and 32 give sums of 32, 96 and 128, so d is 128 and
    // the shades are 16, 48 and 64.
    const int32_t d = t3 > 63 ? t3 : 64;
    const int32_t shades[4] = {0, t1 * 64 / d, t2 * 64 / d, t3 * 64 / d};
    for (int i = 0; i < 4; i++) {
        // The brightest shade comes out as 64 whenever the scaling applies, one more than the
        // range allows; unclamped it would pass 255 below and wrap in the byte.
        const int32_t s = shades[i] > 63 ? 63 : shades[i] < 0 ? 0 : shades[i];
        // Stretches 0-63 to 0-255: shades 16, 48 and 63 become 64, 194 and 255.
        out[i] = static_cast<uint8_t>(s * 255 / 63);
    }
}

// Packs a pixel as XRGB8888, the format retro_load_game asks for. Nothing is masked, so each part
// must be at most 255.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}

// Row y of an eye's picture, past the surface's margin.
const uint8_t* eye_row(const Surface& eye, int y) {
    // The margin is skipped twice: as rows above the picture and as columns to its left.
    return eye.row(y + eye_margin) + eye_margin;
}
// An eye surface's colour (1-4, as load_frame_buffer leaves it) as the pixel value 0-3.
int value_of(uint8_t colour) {
    // Colours 1, 2, 3 and 4 give 0, 1, 2 and 3. Without its own test, colour 0 would become -1 & 3
    // = 3, the brightest value instead of black.
    return colour == 0 ? 0 : (colour - 1) & 3;
}

// Draws one eye's picture at (x0, y0) of the picture, in the single-picture colour.
void draw_eye(const Surface& eye, int x0, int y0, int pitch, const uint8_t intensity[4]) {
    // The four possible colours are worked out once per eye, leaving one table lookup per pixel.
    uint32_t colours[4];
    for (int i = 0; i < 4; i++)
        colours[i] =
            settings.grey ? rgb(intensity[i], intensity[i], intensity[i]) : rgb(intensity[i], 0, 0);
    for (int y = 0; y < EYE_HEIGHT; y++) {
        const uint8_t* from = eye_row(eye, y);
        // The pitch counts pixels, not bytes. In the side-by-side layout the right eye has x0 =
        // 384 and a pitch of 768, so its row 1 starts at pixel 1152; over/under starts that eye at
        // 224 x 384 = 86016.
        uint32_t* to = picture.data() + static_cast<size_t>(y0 + y) * pitch + x0;
        for (int x = 0; x < EYE_WIDTH; x++)
            to[x] = colours[value_of(from[x])];
    }
}

// The left eye in red, the right one in the other glass's colours.
void draw_anaglyph(const Surface& left, const Surface& right, bool green, bool blue,
                   const uint8_t intensity[4]) {
    for (int y = 0; y < EYE_HEIGHT; y++) {
        const uint8_t* l = eye_row(left, y);
        const uint8_t* r = eye_row(right, y);
        // The anaglyph layouts keep the single picture's width, so the eye's width is also the
        // pitch.
        uint32_t* to = picture.data() + static_cast<size_t>(y) * EYE_WIDTH;
        for (int x = 0; x < EYE_WIDTH; x++) {
            // The right eye never touches the red part and the left eye touches nothing else,
            // which is what lets the glasses separate them. In red/cyan, full brightness in both
            // eyes gives white, in the left alone pure red.
            const uint32_t other = intensity[value_of(r[x])];
            to[x] = rgb(intensity[value_of(l[x])], green ? other : 0, blue ? other : 0);
        }
    }
}

// Shows the frame buffer pair the display scanned last, by way of the renderer's eye surfaces. The
// picture is sent on every call, also when the machine did not run, so a stopped program keeps its
// last picture on the screen.
void present() {
    if (video_cb == nullptr) return;
    const retro_game_geometry g = geometry();
    const int pitch = static_cast<int>(g.base_width);
    const int pair = machine.vip_frame.scanned_pair;
    // A negative pair is no buffer index, so this must return before load_frame_buffer is reached.
    if (pair < 0) {
        std::fill(picture.begin(), picture.end(), 0u); // nothing drawn yet: black
        video_cb(picture.data(), g.base_width, g.base_height, sizeof(uint32_t) * g.base_width);
        return;
    }
    const Surface& left = renderer_surfaces().left_eye;
    const Surface& right = renderer_surfaces().right_eye;
    load_frame_buffer(pair, left);
    // The right eye's buffer lies two after the left eye's of the same pair. The left-eye layout
    // does not read that surface, so the work is saved there.
    if (settings.layout != Layout::LeftEye) load_frame_buffer(pair + 2, right);
    uint8_t intensity[4];
    shade_intensities(intensity);
    switch (settings.layout) {
    case Layout::LeftEye: draw_eye(left, 0, 0, pitch, intensity); break;
    case Layout::RedBlue: draw_anaglyph(left, right, false, true, intensity); break;
    case Layout::RedCyan: draw_anaglyph(left, right, true, true, intensity); break;
    case Layout::RedGreen: draw_anaglyph(left, right, true, false, intensity); break;
    case Layout::SideBySide:
        draw_eye(left, 0, 0, pitch, intensity);
        draw_eye(right, EYE_WIDTH, 0, pitch, intensity);
        break;
    case Layout::OverUnder:
        draw_eye(left, 0, 0, pitch, intensity);
        draw_eye(right, 0, EYE_HEIGHT, pitch, intensity);
        break;
    }
    video_cb(picture.data(), g.base_width, g.base_height, sizeof(uint32_t) * g.base_width);
}

// Starts from an empty host, so hooks not set here hold their defaults instead of something left
// over.
void install_host() {
    machine_host = MachineHost{};
    machine_host.keypad_word = host_keypad_word;
    machine_host.log = host_log;
    machine_host.sound = host_sound;
}

// Power on with the cartridge RAM as it was: a reset does not empty the cartridge's battery RAM.
void power_on(bool keep_cart_ram) {
    static uint8_t kept[GAME_RAM_SIZE];
    // Copied out before both resets and put back after them, so nothing they do to the cartridge
    // RAM lasts. Both copies use the size of the kept array, which must therefore match the
    // machine's.
    if (keep_cart_ram) memcpy(kept, machine.cart_ram, sizeof kept);
    machine.mode = MachineMode::Console;
    machine_reset();
    console_reset();
    if (keep_cart_ram) memcpy(machine.cart_ram, kept, sizeof kept);
    stopped = false;
}

bool is_power_of_two(size_t n) {
    // n - 1 flips the lowest set bit and all below it, so the result is 0 only with a single bit
    // set: 0x80000 & 0x7FFFF is 0, but 0x180000 & 0x17FFFF leaves 0x100000. Zero would pass the
    // second test, hence the first.
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

RETRO_API unsigned retro_api_version() {
    return RETRO_API_VERSION;
}

// Libretro calls this before retro_init, so it only talks to the frontend and leaves the machine
// alone.
RETRO_API void retro_set_environment(retro_environment_t cb) {
    environ_cb = cb;
    retro_log_callback logging{};
    if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging)) log_cb = logging.log;
    // Stays 0 when the frontend does not know the query; such frontends, and those below version
    // 2, get the plain variable list.
    unsigned version = 0;
    if (cb(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version) && version >= 2)
        cb(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options_v2);
    else
        cb(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(legacy_variables));
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) {
    video_cb = cb;
}
// Sound goes out through the batch callback alone; the function must still exist, as the frontend
// looks up the whole interface.
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) {
    audio_batch_cb = cb;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) {
    input_poll_cb = cb;
}
RETRO_API void retro_set_input_state(retro_input_state_t cb) {
    input_state_cb = cb;
}
RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API void retro_get_system_info(retro_system_info* info) {
    *info = retro_system_info{};
    info->library_name = "halcot";
    info->library_version = HALCOT_VERSION;
    info->valid_extensions = "vb|vboy|bin";
    // The frontend reads the file itself and passes its bytes, which retro_load_game relies on: it
    // looks at the data, not at the path.
    info->need_fullpath = false;
    info->block_extract = false;
}

// The frontend asks after loading a game, when the settings have been read, so the first geometry
// already fits the chosen layout.
RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
    info->geometry = geometry();
    info->timing.fps = FRAMES_PER_SECOND;
    info->timing.sample_rate = SAMPLE_RATE;
}

RETRO_API void retro_init() {
    install_host();
    renderer_set_surfaces(allocate_renderer_memory(renderer_memory));
}

RETRO_API void retro_deinit() {
    memory_map_release();
    renderer_set_surfaces(RendererSurfaces{});
    machine_host = MachineHost{};
}

// Checks the image and the pixel format before touching the machine. The loaded flag goes down
// first and up last, so after any failed step retro_run does not run the machine and states are
// refused.
RETRO_API bool retro_load_game(const retro_game_info* game) {
    game_loaded = false;
    if (game == nullptr || game->data == nullptr) {
        log_line(RETRO_LOG_ERROR, "no cartridge image given");
        return false;
    }
    // Cartridges are a power of two in size: the console's address decoding mirrors them so.
    if (game->size < SMALLEST_IMAGE || game->size > ROM_REGION_SIZE ||
        !is_power_of_two(game->size)) {
        log_line(RETRO_LOG_ERROR,
                 "a cartridge image is a power of two from 16 bytes to 16 MiB, not %zu bytes",
                 game->size);
        return false;
    }
    // Libretro's default is a 16-bit format, in which the 32-bit pixels of rgb() would be garbage,
    // so a refusal ends the load.
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (environ_cb == nullptr || !environ_cb(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        log_line(RETRO_LOG_ERROR, "the frontend does not take XRGB8888 pictures");
        return false;
    }
    environ_cb(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
               const_cast<retro_input_descriptor*>(input_descriptors));
    install_host();
    renderer_set_surfaces(allocate_renderer_memory(renderer_memory));
    if (!memory_map_install(static_cast<const uint8_t*>(game->data),
                            static_cast<uint32_t>(game->size))) {
        log_line(RETRO_LOG_ERROR, "out of memory for the cartridge image");
        return false;
    }
    // Back to the defaults first: an option the frontend does not answer must not keep the value
    // of an earlier game.
    settings = Settings{};
    read_settings();
    // A new cartridge starts without the old RAM contents. The frontend fills in its saved RAM
    // after this call returns, so the power-on has to happen here and not later.
    power_on(false);
    state_size = machine_state_size();
    game_loaded = true;
    return true;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) {
    return false;
}

RETRO_API void retro_unload_game() {
    game_loaded = false;
    state_size = 0;
    settings = Settings{};
    machine.mode = MachineMode::Console;
    machine_reset(); // nothing of this game reaches the next
    memory_map_release();
}

RETRO_API unsigned retro_get_region() {
    // Goes with the 50 frames a second reported in the timing.
    return RETRO_REGION_PAL;
}

RETRO_API void retro_reset() {
    // Also the way out of a stopped program, since power_on clears that flag.
    if (game_loaded) power_on(true);
}

// One call is one display frame: options first, then input, the machine and the picture.
RETRO_API void retro_run() {
    bool updated = false;
    if (environ_cb != nullptr && environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) &&
        updated) {
        const Layout before = settings.layout;
        read_settings();
        // Colour and battery do not alter the size, so only a new layout is announced, and before
        // present sends a picture of that size.
        if (settings.layout != before) {
            retro_game_geometry g = geometry();
            environ_cb(RETRO_ENVIRONMENT_SET_GEOMETRY, &g);
        }
    }
    // Must come before the machine runs, since host_keypad_word reads the state this poll
    // refreshes.
    if (input_poll_cb != nullptr) input_poll_cb();
    // The order of the tests keeps a stopped machine from being run again, so the message below
    // appears once and not fifty times a second.
    if (game_loaded && !stopped && console_run_frame() == CPU_INVALID_PC) {
        stopped = true;
        log_line(RETRO_LOG_ERROR, "the program jumped outside the cartridge, to %08lx",
                 static_cast<unsigned long>(invalid_pc_target));
    }
    present();
}

RETRO_API size_t retro_serialize_size() {
    return state_size;
}

// A larger buffer is accepted, but only state_size bytes of it are used. A save of any other
// length counts as a failure.
RETRO_API bool retro_serialize(void* data, size_t size) {
    if (!game_loaded || size < state_size) return false;
    return machine_save_state(static_cast<uint8_t*>(data), state_size) == state_size;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    if (!game_loaded || size < state_size) return false;
    const char* reason = nullptr;
    if (!machine_load_state(static_cast<const uint8_t*>(data), state_size, &reason)) {
        log_line(RETRO_LOG_ERROR, "the state was refused: %s", reason ? reason : "?");
        return false;
    }
    // The loaded state replaces the one in which the program had left the image, so the machine
    // may run again. A refused state leaves the flag as it was.
    stopped = false;
    return true;
}

RETRO_API void retro_cheat_reset() {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

// Leads straight into the machine, not to a copy: what the frontend writes here, such as a saved
// game, is what the program then reads.
RETRO_API void* retro_get_memory_data(unsigned id) {
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return machine.cart_ram;
    case RETRO_MEMORY_SYSTEM_RAM: return machine.work_ram;
    default: return nullptr;
    }
}

// Must know the same ids as retro_get_memory_data; an id with a null pointer there has size 0
// here.
RETRO_API size_t retro_get_memory_size(unsigned id) {
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return sizeof machine.cart_ram;
    case RETRO_MEMORY_SYSTEM_RAM: return sizeof machine.work_ram;
    default: return 0;
    }
}
