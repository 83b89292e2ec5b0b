// The libretro core as frontends meet it: the built halcot_libretro.so dlopen'ed and driven
// through its retro_* functions by a small frontend here, and Debian's RetroArch running it under
// a private X server.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <libretro.h>

#include "support/test_machine.h"
#include "tools/v810_asm.h"

using namespace testing_support;

// Plays the frontend for the built core: `core` holds the function pointers taken from the
// library, and `fe` records what the callbacks receive and holds the options and buttons they
// answer with. The library is opened and initialised once for the suite, while `fe` is renewed
// before each test except for the option defaults. A test loads an image, runs frames and looks at
// the last picture, the sound and the log. The frame count per run depends on a slot in
// samples_per_frame being pushed before core.run(). The last two tests run the same core in
// RetroArch on a private X server and search the core's own frames for the one that matches its
// screenshot.
extern char** environ;

namespace {

const std::string demo_path = HALCOT_BUILD_DIR "/demo.vb";

// What the frontend saw and what it answers.
struct Frontend {
    std::vector<uint32_t> frame; // the last picture, rows packed
    unsigned width = 0, height = 0;
    int frames = 0;
    std::vector<int16_t> sound; // every stereo sample since the last clear
    // One entry per core.run(), pushed by the caller. audio_batch adds to the last entry, so the
    // vector must not be empty when the core runs.
    std::vector<size_t> samples_per_frame;
    std::set<std::tuple<unsigned, unsigned, unsigned>> held; // (device, index, id)
    std::map<unsigned, int> right_stick;                     // axis id -> value
    // Option key to value. The core is handed a pointer to the text held here, which lasts until
    // that entry is assigned again.
    std::map<std::string, std::string> variables;
    // Set by a test after it changes a variable; the core's next query reads it and clears it, so
    // one change is reported once.
    bool variables_updated = false;
    bool options_v2 = false;
    int descriptors = 0;
    retro_game_geometry geometry_set{};
    int geometry_calls = 0;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_0RGB1555;
    std::string log;
};
Frontend fe;

// Messages run together in fe.log without regard to their level, cut at 1023 characters, so that
// tests can search the text.
void frontend_log(retro_log_level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fe.log += text;
}

// Answers the core's requests. False tells the core that a request is not supported, or that the
// variable it asked for is unknown.
bool environment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = frontend_log;
        return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION: *static_cast<unsigned*>(data) = 2; return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
        const auto* options = static_cast<const retro_core_options_v2*>(data);
        fe.options_v2 = options->definitions != nullptr && options->categories != nullptr;
        // The definitions end at a null key. A default is taken for a key that has no value yet,
        // so a value already chosen by a test survives a repeated announcement.
        for (auto* d = options->definitions; d != nullptr && d->key != nullptr; d++)
            if (!fe.variables.count(d->key)) fe.variables[d->key] = d->default_value;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto* v = static_cast<retro_variable*>(data);
        auto found = fe.variables.find(v->key);
        if (found == fe.variables.end()) return false;
        v->value = found->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = fe.variables_updated;
        fe.variables_updated = false;
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        fe.format = *static_cast<const retro_pixel_format*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        fe.descriptors = 0;
        // The descriptor list has no length; an entry with a null description ends it.
        for (auto* d = static_cast<const retro_input_descriptor*>(data); d->description; d++)
            fe.descriptors++;
        return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
        fe.geometry_set = *static_cast<const retro_game_geometry*>(data);
        fe.geometry_calls++;
        return true;
    default: return false;
    }
}

// Keeps the picture without its row padding. In libretro a null picture means that the previous
// one is shown again, so the old pixels stay.
void video(const void* data, unsigned width, unsigned height, size_t pitch) {
    fe.frames++;
    fe.width = width;
    fe.height = height;
    fe.frame.resize(static_cast<size_t>(width) * height);
    if (data == nullptr) return;
    // The pitch is in bytes and may be more than width * 4, so rows are copied one at a time. Four
    // bytes a pixel fits the XRGB8888 format that the first test checks.
    for (unsigned y = 0; y < height; y++)
        memcpy(fe.frame.data() + static_cast<size_t>(y) * width,
               static_cast<const uint8_t*>(data) + y * pitch, width * sizeof(uint32_t));
}

// A frame here is a left and right pair, hence 2 * frames values. Returning the full count tells
// the core that nothing is left to send again.
size_t audio_batch(const int16_t* data, size_t frames) {
    fe.sound.insert(fe.sound.end(), data, data + 2 * frames);
    fe.samples_per_frame.back() += frames;
    return frames;
}

// Nothing to poll: tests change fe.held and fe.right_stick between frames, and input_state reads
// them directly.
void input_poll() {}

// Port 0 is the one pad connected. The right stick gives its axis value, 0 if unset; other queries
// give 1 for a held (device, index, id) and 0 otherwise.
int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port != 0) return 0;
    if (device == RETRO_DEVICE_ANALOG && index == RETRO_DEVICE_INDEX_ANALOG_RIGHT) {
        auto found = fe.right_stick.find(id);
        return static_cast<int16_t>(found == fe.right_stick.end() ? 0 : found->second);
    }
    return fe.held.count({device, index, id}) ? 1 : 0;
}

// The core's interface, looked up by name as a frontend does.
struct Core {
    void* handle = nullptr;
    // This and the pointers after it have no value until SetUpTestSuite has looked them up.
    void (*init)();
    void (*deinit)();
    unsigned (*api_version)();
    void (*set_environment)(retro_environment_t);
    void (*set_video_refresh)(retro_video_refresh_t);
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
    void (*set_input_poll)(retro_input_poll_t);
    void (*set_input_state)(retro_input_state_t);
    void (*get_system_info)(retro_system_info*);
    void (*get_system_av_info)(retro_system_av_info*);
    bool (*load_game)(const retro_game_info*);
    void (*unload_game)();
    void (*run)();
    void (*reset)();
    unsigned (*get_region)();
    size_t (*serialize_size)();
    bool (*serialize)(void*, size_t);
    bool (*unserialize)(const void*, size_t);
    void* (*get_memory_data)(unsigned);
    size_t (*get_memory_size)(unsigned);
};
Core core;

// Takes the pointer's type from the member it fills. A missing name fails here by name, but the
// early return leaves only this helper, and the lookups after it still run.
template <typename F> void find(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(core.handle, name));
    ASSERT_NE(f, nullptr) << name;
}

class LibretroCore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the core's symbols from being used to resolve libraries opened later.
        core.handle = dlopen(HALCOT_LIBRETRO_CORE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(core.handle, nullptr) << dlerror();
        find(core.init, "retro_init");
        find(core.deinit, "retro_deinit");
        find(core.api_version, "retro_api_version");
        find(core.set_environment, "retro_set_environment");
        find(core.set_video_refresh, "retro_set_video_refresh");
        find(core.set_audio_sample_batch, "retro_set_audio_sample_batch");
        find(core.set_input_poll, "retro_set_input_poll");
        find(core.set_input_state, "retro_set_input_state");
        find(core.get_system_info, "retro_get_system_info");
        find(core.get_system_av_info, "retro_get_system_av_info");
        find(core.load_game, "retro_load_game");
        find(core.unload_game, "retro_unload_game");
        find(core.run, "retro_run");
        find(core.reset, "retro_reset");
        find(core.get_region, "retro_get_region");
        find(core.serialize_size, "retro_serialize_size");
        find(core.serialize, "retro_serialize");
        find(core.unserialize, "retro_unserialize");
        find(core.get_memory_data, "retro_get_memory_data");
        find(core.get_memory_size, "retro_get_memory_size");
        // libretro wants the environment callback in place before retro_init, since the core may
        // ask for things as it starts.
        core.set_environment(environment);
        core.set_video_refresh(video);
        core.set_audio_sample_batch(audio_batch);
        core.set_input_poll(input_poll);
        core.set_input_state(input_state);
        core.init();
    }
    static void TearDownTestSuite() {
        // A failed dlopen leaves no functions to call. Otherwise the core shuts down before its
        // code is unmapped.
        if (core.handle == nullptr) return;
        core.deinit();
        dlclose(core.handle);
        core.handle = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(core.handle, nullptr);
        // What the core told the frontend when it was opened stays.
        std::map<std::string, std::string> defaults = fe.variables;
        const bool options_v2 = fe.options_v2;
        fe = Frontend{};
        fe.variables = defaults;
        fe.options_v2 = options_v2;
        // Fixed values for the options the picture and keypad tests depend on, whatever defaults
        // the core announced.
        fe.variables["halcot_layout"] = "left";
        fe.variables["halcot_colour"] = "red";
        fe.variables["halcot_low_battery"] = "disabled";
    }
    void TearDown() override {
        // Keeps a game from staying loaded into the next test, also after a failed assertion.
        // unload() clears the flag, so a game is not unloaded twice.
        if (loaded) core.unload_game();
    }

    // Gives the core the image from memory with no path. An empty image becomes a null pointer
    // with size 0. Callers also pass temporaries, so the bytes may be gone once the call has
    // returned.
    bool load(const std::vector<uint8_t>& image) {
        retro_game_info info{};
        info.path = nullptr;
        info.data = image.empty() ? nullptr : image.data();
        info.size = image.size();
        loaded = core.load_game(&info);
        return loaded;
    }
    void load_demo() {
        demo = read_file(demo_path);
        ASSERT_FALSE(demo.empty());
        ASSERT_TRUE(load(demo)) << fe.log;
    }
    void unload() {
        core.unload_game();
        loaded = false;
    }
    void run(int frames) {
        for (int i = 0; i < frames; i++) {
            fe.samples_per_frame.push_back(0);
            core.run();
        }
    }
    static void hold(unsigned id) { fe.held.insert({RETRO_DEVICE_JOYPAD, 0, id}); }

    bool loaded = false;
    std::vector<uint8_t> demo;
};

// Ignores the top byte, which carries no colour in XRGB8888.
bool all_black(const std::vector<uint32_t>& frame) {
    return std::all_of(frame.begin(), frame.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0; });
}

TEST_F(LibretroCore, DescribesItselfAsAConsoleOfFiftyFrames) {
    EXPECT_EQ(core.api_version(), RETRO_API_VERSION);
    retro_system_info info{};
    core.get_system_info(&info);
    EXPECT_STREQ(info.library_name, "halcot");
    EXPECT_STREQ(info.library_version, HALCOT_VERSION);
    EXPECT_STREQ(info.valid_extensions, "vb|vboy|bin");
    EXPECT_FALSE(info.need_fullpath);
    EXPECT_TRUE(fe.options_v2);
    load_demo();
    EXPECT_EQ(core.get_region(), static_cast<unsigned>(RETRO_REGION_PAL));
    EXPECT_EQ(fe.format, RETRO_PIXEL_FORMAT_XRGB8888);
    EXPECT_EQ(fe.descriptors, 16);
    retro_system_av_info av{};
    core.get_system_av_info(&av);
    EXPECT_EQ(av.timing.fps, 50.0);
    // 41666.67 samples a second over 50 frames a second is the 833.33 samples per frame that the
    // sound tests count on.
    EXPECT_NEAR(av.timing.sample_rate, 41666.67, 0.01);
    EXPECT_EQ(av.geometry.base_width, 384u);
    EXPECT_EQ(av.geometry.base_height, 224u);
}

TEST_F(LibretroCore, DemoRunsFramesAtTheGeometryWithItsSound) {
    load_demo();
    retro_system_av_info av{};
    core.get_system_av_info(&av);
    for (int f = 0; f < 300; f++) {
        run(1);
        ASSERT_EQ(fe.width, av.geometry.base_width) << "frame " << f;
        ASSERT_EQ(fe.height, av.geometry.base_height) << "frame " << f;
        ASSERT_NEAR(static_cast<double>(fe.samples_per_frame.back()), 833.33, 2.0) << "frame " << f;
    }
    EXPECT_EQ(fe.frames, 300);
    // A single frame may be off by 2 samples, but 300 together by no more than 3: the rounding
    // must even out and not drift. The size is halved because a stereo sample takes two values.
    EXPECT_NEAR(static_cast<double>(fe.sound.size()) / 2, 300 * 833.33, 3.0);
    EXPECT_FALSE(all_black(fe.frame)) << "the demo drew nothing";
}

TEST_F(LibretroCore, HeldButtonMovesTheBalls) {
    // The same frames twice without a button, then with the left pad held: only the button
    // changes the picture.
    struct Case {
        const char* name;
        unsigned id;
    } cases[] = {{"none", ~0u},
                 {"left pad right", RETRO_DEVICE_ID_JOYPAD_RIGHT},
                 {"left pad down", RETRO_DEVICE_ID_JOYPAD_DOWN}};
    std::vector<std::vector<uint32_t>> pictures;
    for (const Case& c : cases) {
        // Loading afresh starts each case from power-on. The 100 frames before the button and the
        // 60 with it add up to the 160 of the check run below.
        load_demo();
        fe.held.clear();
        run(100);
        if (c.id != ~0u) hold(c.id);
        run(60);
        pictures.push_back(fe.frame);
        unload();
    }
    fe.held.clear();
    load_demo();
    run(160);
    // Without this check a difference in the pictures could come from chance and not from the
    // button.
    EXPECT_EQ(fe.frame, pictures[0]) << "the demo's frames differ without input";
    for (size_t i = 1; i < pictures.size(); i++)
        EXPECT_NE(pictures[i], pictures[0]) << cases[i].name << " moved nothing";
    EXPECT_NE(pictures[1], pictures[2]);
}

// A game that plays a square wave on channel 1 at a pitch that follows the keypad (the demo is
// silent).
std::vector<uint8_t> tone_game() {
    // The channel's frequency is 0x600 plus a low byte made from SHB shifted left by 4. The left
    // pad's left button is bit 1 of SHB, so holding it adds 2 << 4 = 32 and raises the pitch. The
    // code at 0x0700FFF0, the last 16 bytes of the image, is where the processor starts; it jumps
    // to main.
    const v810::Assembled game = v810::assemble(R"(
        .org 0x07000000
main:   li 0x01000000, r5           ; wave table 0: 16 samples of 63, then 16 of 0
        movea 63, r0, r9
        movea 16, r0, r10
fill:   st.b r9, 0[r5]
        add 4, r5
        add -1, r10
        bne fill
        li 0x01000400, r6           ; channel 1
        movea 0xFF, r0, r7
        st.b r7, 4[r6]              ; both sides at full volume
        movea 0xF0, r0, r7
        st.b r7, 0x10[r6]           ; envelope 15, held
        st.b r0, 0x14[r6]
        st.b r0, 0x18[r6]           ; table 0
        movea 6, r0, r7
        st.b r7, 0xC[r6]            ; frequency's high bits
        movea 0x80, r0, r7
        st.b r7, 0[r6]              ; on
        li 0x02000000, r5
again:  mov 4, r7
        st.b r7, 0x28[r5]           ; SCR: a hardware read
wait:   ld.b 0x28[r5], r7
        andi 2, r7, r7
        bne wait
        ld.b 0x14[r5], r7           ; SHB: the pads
        shl 4, r7                   ; the left pad's left (bit 1) a step of 32 in frequency
        st.b r7, 8[r6]              ; the frequency's low bits
        br again
        .org 0x0700FFF0
        li 0x07000000, r5
        jmp [r5]
)",
                                                0x10000);
    // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(game.ok()) << game.error;
    return game.image;
}

TEST_F(LibretroCore, StateRoundTripGivesTheSameFramesAndSound) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool sounds;
    } cases[] = {{"demo", read_file(demo_path), false}, {"tone", tone_game(), true}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.image)) << fe.log;
        run(50);
        const size_t size = core.serialize_size();
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> state(size);
        ASSERT_TRUE(core.serialize(state.data(), state.size()));
        // Plays 80 frames with left held in frames 20 to 49 and returns every picture and the
        // sound. The sound is cleared first, so two calls can be compared directly.
        auto play = [&] {
            fe.sound.clear();
            std::vector<std::vector<uint32_t>> frames;
            for (int f = 0; f < 80; f++) {
                fe.held.clear();
                if (f >= 20 && f < 50) hold(RETRO_DEVICE_ID_JOYPAD_LEFT);
                run(1);
                frames.push_back(fe.frame);
            }
            return std::make_pair(frames, fe.sound);
        };
        const auto first = play();
        // Frontends may size their buffer once, so the size must hold while the game runs.
        EXPECT_EQ(core.serialize_size(), size) << "the state grew";
        ASSERT_TRUE(core.unserialize(state.data(), state.size())) << fe.log;
        std::vector<uint8_t> again(size);
        ASSERT_TRUE(core.serialize(again.data(), again.size()));
        // Saving straight after loading must give the same bytes, which shows that loading took
        // over everything the state holds.
        EXPECT_EQ(again, state);
        const auto second = play();
        EXPECT_TRUE(first.first == second.first) << "the frames differ after the state";
        EXPECT_TRUE(first.second == second.second) << "the sound differs after the state";
        if (c.sounds) {
            // The button held (frames 20-49) changed the pitch: count the left channel's
            // upward crossings in 20 frames with it and in 20 frames without.
            const std::vector<int16_t>& sound = first.second;
            // crossings(55) reads up to frame 75, so this much sound has to be there before it
            // indexes the vector.
            ASSERT_GT(sound.size(), 2u * 833 * 75);
            auto crossings = [&](int from_frame) {
                int n = 0;
                // Even elements are the left channel and 833 samples stand for a frame. The
                // windows, frames 25 to 44 and 55 to 74, begin five frames after the button
                // changes, so that neither contains the change itself.
                for (size_t i = 2 * 833 * from_frame; i < 2u * 833 * (from_frame + 20); i += 2)
                    n += sound[i] < 0 && sound[i + 2] >= 0;
                return n;
            };
            const int held = crossings(25), free = crossings(55);
            // Twenty frames last 0.4 seconds, so 50 crossings are a tone of 125 Hz.
            EXPECT_GT(free, 50) << "no tone";
            EXPECT_GT(std::abs(held - free), 3) << held << " crossings held, " << free << " free";
        }
        // A damaged state is refused, and the machine runs on.
        state[size / 2] ^= 0x55;
        EXPECT_FALSE(core.unserialize(state.data(), state.size()));
        EXPECT_FALSE(core.unserialize(state.data(), 3));
        run(1);
        unload();
    }
}

TEST_F(LibretroCore, SaveRamIsExposedAndKeptAcrossReset) {
    load_demo();
    ASSERT_EQ(core.get_memory_size(RETRO_MEMORY_SAVE_RAM), 8192u);
    ASSERT_EQ(core.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 65536u);
    auto* save_ram = static_cast<uint8_t*>(core.get_memory_data(RETRO_MEMORY_SAVE_RAM));
    auto* work_ram = static_cast<uint8_t*>(core.get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    ASSERT_NE(save_ram, nullptr);
    ASSERT_NE(work_ram, nullptr);
    EXPECT_EQ(core.get_memory_data(RETRO_MEMORY_VIDEO_RAM), nullptr);
    std::vector<uint8_t> pattern(8192);
    // Multiplying by 7 runs through all 256 byte values before repeating, so cleared or shifted
    // memory would not match.
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    memcpy(save_ram, pattern.data(), pattern.size()); // as a frontend loads its save file
    run(30);
    const bool work_ram_used =
        std::any_of(work_ram, work_ram + 65536, [](uint8_t b) { return b != 0; });
    EXPECT_TRUE(work_ram_used) << "the work RAM is not the game's";
    core.reset();
    // A frontend may hold on to the pointer for its save file, so a reset must not move the
    // memory.
    EXPECT_EQ(core.get_memory_data(RETRO_MEMORY_SAVE_RAM), save_ram);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), save_ram));
    run(30);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), save_ram));
}

TEST_F(LibretroCore, LayoutChangesBetweenFrames) {
    load_demo();
    run(120);
    // Each layout starts from this state and runs one frame, so all of them show the same moment
    // as `left` and can be compared pixel by pixel.
    std::vector<uint8_t> state(core.serialize_size());
    ASSERT_TRUE(core.serialize(state.data(), state.size()));
    run(1);
    const std::vector<uint32_t> left = fe.frame;
    auto channel = [](uint32_t p, int shift) { return (p >> shift) & 0xFF; };
    struct Case {
        const char* layout;
        const char* colour;
        unsigned width, height;
    } cases[] = {
        {"side_by_side", "red", 768, 224}, {"over_under", "red", 384, 448},
        {"red_blue", "red", 384, 224},     {"red_cyan", "red", 384, 224},
        {"red_green", "red", 384, 224},    {"left", "grey", 384, 224},
        {"left", "red", 384, 224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.colour);
        ASSERT_TRUE(core.unserialize(state.data(), state.size()));
        fe.variables["halcot_layout"] = c.layout;
        fe.variables["halcot_colour"] = c.colour;
        fe.variables_updated = true;
        const int calls = fe.geometry_calls;
        run(1);
        ASSERT_EQ(fe.width, c.width);
        ASSERT_EQ(fe.height, c.height);
        retro_system_av_info av{};
        core.get_system_av_info(&av);
        EXPECT_EQ(av.geometry.base_width, c.width);
        EXPECT_EQ(av.geometry.base_height, c.height);
        // The core need not announce a geometry for each change, for example between two layouts
        // of the same size; if it does, the size must be the right one.
        if (fe.geometry_calls != calls) {
            EXPECT_EQ(fe.geometry_set.base_width, c.width);
            EXPECT_EQ(fe.geometry_set.base_height, c.height);
        }
        const std::string layout = c.layout;
        // rfind with position 0 tests for the prefix "red_", which the three two-colour layouts
        // share.
        const bool anaglyph = layout.rfind("red_", 0) == 0;
        // The left eye's picture is where each layout puts it, in its colours.
        int mismatches = 0;
        for (int y = 0; y < 224; y++) {
            for (int x = 0; x < 384; x++) {
                const uint32_t want = left[static_cast<size_t>(y) * 384 + x];
                // In each layout the left eye's picture starts at the top left corner, so only the
                // row length differs: side by side, pixel (5, 2) is element 2 * 768 + 5.
                const uint32_t got = fe.frame[static_cast<size_t>(y) * c.width + x];
                // The red channel carries the left eye in every layout. The checks after it cover
                // the other channels: grey repeats the red value, red alone leaves them 0, and the
                // two-colour layouts restrict where the right eye may appear.
                bool ok = channel(got, 16) == channel(want, 16);
                if (!anaglyph && std::string(c.colour) == "grey")
                    ok = ok && channel(got, 8) == channel(want, 16) &&
                         channel(got, 0) == channel(want, 16);
                if (!anaglyph && std::string(c.colour) == "red") ok = ok && (got & 0xFFFF) == 0;
                if (layout == "red_blue") ok = ok && channel(got, 8) == 0;
                if (layout == "red_green") ok = ok && channel(got, 0) == 0;
                if (layout == "red_cyan") ok = ok && channel(got, 8) == channel(got, 0);
                mismatches += !ok;
            }
        }
        EXPECT_EQ(mismatches, 0);
        if (layout == "side_by_side" || layout == "over_under") {
            // The right eye's half holds a picture too.
            const size_t half = fe.frame.size() / 2;
            std::vector<uint32_t> second;
            for (size_t i = 0; i < fe.frame.size(); i++) {
                const size_t x = i % c.width, y = i / c.width;
                // Picks the right eye's pixels: columns from 384 on, or rows from 224 on.
                if ((layout == "side_by_side" && x >= 384) || (layout == "over_under" && y >= 224))
                    second.push_back(fe.frame[i]);
            }
            ASSERT_EQ(second.size(), half);
            EXPECT_FALSE(all_black(second));
        }
    }
}

TEST_F(LibretroCore, ColoursFollowTheBrightnessRegisters) {
    // The demo's day (BRTA, BRTB, BRTC = 32, 32, 32) and, after Start, night (4, 12, 24). The
    // shades are BRTA, BRTA + BRTB and their sum, scaled to fit 63 when the sum passes it, out
    // of 63: day 21, 42, 63; night 4, 16, 40.
    struct Case {
        const char* name;
        // The shades scaled from 63 to 255 and cut to whole numbers. Day: 21, 42 and 63 give 85,
        // 170 and 255. Night: 4 * 255 / 63 is 16.2, so 16; 16 gives 64 and 40 gives 161. The
        // background adds 0.
        std::set<uint32_t> intensities;
    } cases[] = {{"day", {0, 85, 170, 255}}, {"night", {0, 16, 64, 161}}};
    load_demo();
    run(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint32_t> seen;
        for (uint32_t p : fe.frame) {
            EXPECT_EQ(p & 0xFFFF, 0u) << "not red";
            seen.insert(p >> 16 & 0xFF);
        }
        EXPECT_EQ(seen, c.intensities);
        // Start switches the demo to night for the next case. Five frames held and five released
        // give the change time to reach the picture.
        hold(RETRO_DEVICE_ID_JOYPAD_START);
        run(5);
        fe.held.clear();
        run(5);
    }
}

// A tiny second game: stores into cartridge RAM and waits.
std::vector<uint8_t> other_game() {
    // Only the first byte of cartridge RAM is written, so anything but 0 in the next byte must
    // come from an earlier game.
    const v810::Assembled game = v810::assemble(R"(
        .org 0x07000000
main:   li 0x06000000, r5
        mov 7, r6
        st.b r6, 0[r5]
end:    br end
        .org 0x0700FFF0
        li 0x07000000, r5
        jmp [r5]
)",
                                                0x10000);
    EXPECT_TRUE(game.ok()) << game.error;
    return game.image;
}

// A game that latches the keypad again and again and keeps the word in cartridge RAM.
std::vector<uint8_t> keypad_game() {
    // SLB goes to byte 0 and SHB to byte 1 of cartridge RAM, which the frontend sees as save RAM.
    // The wait on SCR bit 1 keeps the program from storing a word before the read has finished.
    const v810::Assembled game = v810::assemble(R"(
        .org 0x07000000
main:   li 0x02000000, r5
        li 0x06000000, r7
again:  mov 4, r6
        st.b r6, 0x28[r5]           ; SCR: a hardware read
wait:   ld.b 0x28[r5], r6
        andi 2, r6, r6
        bne wait
        ld.b 0x10[r5], r6           ; SLB
        st.b r6, 0[r7]
        ld.b 0x14[r5], r6           ; SHB
        st.b r6, 1[r7]
        br again
        .org 0x0700FFF0
        li 0x07000000, r5
        jmp [r5]
)",
                                                0x10000);
    EXPECT_TRUE(game.ok()) << game.error;
    return game.image;
}

TEST_F(LibretroCore, RetroPadReachesTheKeypadWord) {
    ASSERT_TRUE(load(keypad_game())) << fe.log;
    auto* save_ram = static_cast<uint8_t*>(core.get_memory_data(RETRO_MEMORY_SAVE_RAM));
    // Runs two frames so that the program's loop has latched and stored the present buttons, then
    // joins the two bytes and drops the signature bit.
    auto word = [&] {
        run(2);
        return static_cast<uint16_t>((save_ram[1] << 8 | save_ram[0]) & ~0x0002); // signature
    };
    ASSERT_EQ(word(), 0);
    struct Case {
        const char* name;
        unsigned device, index, id;
        int value; // for the stick
        // The bit expected in the keypad word, or -1 if the input must set none. A full stick
        // deflection stands for the same bits as the right pad's buttons; in libretro up is
        // negative, so stick up shares bit 6 with X. A value of 0x1000, an eighth of the range,
        // must not count as pressed.
        int bit;
    } cases[] = {
        {"A", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, 1, 2},
        {"B", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, 1, 3},
        {"R", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R, 1, 4},
        {"L", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, 1, 5},
        {"X: right pad up", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, 1, 6},
        {"R2: right pad right", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R2, 1, 7},
        {"D-pad right", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, 1, 8},
        {"D-pad left", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, 1, 9},
        {"D-pad down", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, 1, 10},
        {"D-pad up", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, 1, 11},
        {"Start", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, 1, 12},
        {"Select", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, 1, 13},
        {"Y: right pad left", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, 1, 14},
        {"L2: right pad down", RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L2, 1, 15},
        {"stick up", RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y,
         -0x7FFF, 6},
        {"stick right", RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
         RETRO_DEVICE_ID_ANALOG_X, 0x7FFF, 7},
        {"stick left", RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
         RETRO_DEVICE_ID_ANALOG_X, -0x7FFF, 14},
        {"stick down", RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
         RETRO_DEVICE_ID_ANALOG_Y, 0x7FFF, 15},
        {"stick barely moved", RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
         RETRO_DEVICE_ID_ANALOG_X, 0x1000, -1},
    };
    for (const Case& c : cases) {
        fe.held.clear();
        fe.right_stick.clear();
        if (c.device == RETRO_DEVICE_ANALOG)
            fe.right_stick[c.id] = c.value;
        else
            fe.held.insert({c.device, c.index, c.id});
        EXPECT_EQ(word(), c.bit < 0 ? 0 : 1 << c.bit) << c.name;
    }
    fe.held.clear();
    fe.right_stick.clear();
    fe.variables["halcot_low_battery"] = "enabled";
    fe.variables_updated = true;
    // The setting appears as bit 0 of the word, without any button held.
    EXPECT_EQ(word(), 1) << "low battery";
}

TEST_F(LibretroCore, UnloadThenLoadLeavesNothingOver) {
    load_demo();
    run(160);
    // The picture and sound of a first run, kept to compare with the same 160 frames after two
    // other games.
    const std::vector<uint32_t> fresh = fe.frame;
    const std::vector<int16_t> fresh_sound = fe.sound;
    unload();
    // A game played with the buttons, another layout and its save RAM changed, then another.
    load_demo();
    hold(RETRO_DEVICE_ID_JOYPAD_RIGHT);
    fe.variables["halcot_layout"] = "side_by_side";
    fe.variables_updated = true;
    run(100);
    // Fills the save RAM with a value that is not 0, so that leftovers in the next game are sure
    // to be seen.
    memset(core.get_memory_data(RETRO_MEMORY_SAVE_RAM), 0xA5, 8192);
    unload();
    ASSERT_TRUE(load(other_game())) << fe.log;
    run(10);
    auto* save_ram = static_cast<uint8_t*>(core.get_memory_data(RETRO_MEMORY_SAVE_RAM));
    EXPECT_EQ(save_ram[0], 7) << "the second game did not run";
    EXPECT_EQ(save_ram[1], 0) << "the first game's save RAM was left over";
    unload();
    // The frontend's own state goes back to that of the first run, so a difference that remains
    // comes from the core.
    fe.held.clear();
    fe.variables["halcot_layout"] = "left";
    fe.sound.clear();
    load_demo();
    // Reads through the pointer taken while the second game was loaded; the 7 that game stored
    // must be gone as well.
    EXPECT_TRUE(std::all_of(save_ram, save_ram + 8192, [](uint8_t b) { return b == 0; }));
    run(160);
    EXPECT_EQ(fe.width, 384u);
    EXPECT_TRUE(fe.frame == fresh) << "the picture differs from a first load's";
    EXPECT_TRUE(fe.sound == fresh_sound) << "the sound differs from a first load's";
}

TEST_F(LibretroCore, BadContentIsRefused) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(21);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty", {}},
        {"3 bytes", {1, 2, 3}},
        {"random 1000 bytes", noise(1000)},
        {"random 100003 bytes", noise(100003)},
        {"over 16 MiB", std::vector<uint8_t>(32u << 20)},
    };
    for (const Case& c : cases) {
        fe.log.clear();
        EXPECT_FALSE(load(c.image)) << c.name;
        EXPECT_NE(fe.log.find("cartridge"), std::string::npos) << c.name << ": " << fe.log;
    }
    EXPECT_FALSE(core.load_game(nullptr));
    // A program that runs off its image stops cleanly, and a good game loads after all of it.
    const v810::Assembled stray =
        v810::assemble(".org 0x0700FFF0\n li 0x05000000, r5\n jmp [r5]\n", 0x10000);
    ASSERT_TRUE(stray.ok()) << stray.error;
    ASSERT_TRUE(load(stray.image));
    run(5);
    EXPECT_NE(fe.log.find("jumped outside the cartridge"), std::string::npos) << fe.log;
    // The core still delivers a picture for each frame after the program has stopped.
    EXPECT_EQ(fe.frames, 5);
    unload();
    load_demo();
    run(160);
    EXPECT_FALSE(all_black(fe.frame));
}

// A P6 picture as ImageMagick writes it: width, height, then RGB bytes.
bool read_ppm(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
    const std::vector<uint8_t> bytes = read_file(path);
    int max = 0, used = 0;
    // %n stores the number of characters read and is not counted in the result, so 3 means width,
    // height and maximum were all found.
    if (sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &width, &height, &max,
               &used) != 3 ||
        max != 255 || width <= 0 || height <= 0)
        return false;
    // Exactly one whitespace byte follows the maximum, hence the + 1. Skipping more could swallow
    // pixel bytes that look like whitespace.
    const size_t start = static_cast<size_t>(used) + 1, size = static_cast<size_t>(width) * height;
    if (bytes.size() < start + 3 * size) return false;
    rgb.assign(bytes.begin() + static_cast<ptrdiff_t>(start),
               bytes.begin() + static_cast<ptrdiff_t>(start + 3 * size));
    return true;
}

// A display number no X server holds.
int free_display() {
    // A display counts as taken if either its lock file or its socket exists. -1 means that all
    // fifty numbers are in use.
    for (int n = 150; n < 200; n++)
        if (!file_exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !file_exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    return -1;
}

// Owns the server process: start() launches it and the destructor ends it, so it goes away when a
// test returns early too.
struct PrivateXServer {
    pid_t pid = -1;
    int display = -1;
    bool start() {
        display = free_display();
        if (display < 0) return false;
        const std::string name = ":" + std::to_string(display);
        const char* argv[] = {"Xvfb",         name.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the server's standard output and error to /dev/null, to keep them out of the
        // test's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed =
            posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) return false;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        // Waits up to 100 times 0.1 seconds for the socket, since a client started earlier would
        // find nothing to connect to.
        for (int i = 0; i < 100 && !file_exists(socket); i++)
            usleep(100000);
        return file_exists(socket);
    }
    ~PrivateXServer() {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        // After the kill, waitpid collects the child so that no zombie is left.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Mean difference per channel between a screenshot and a frame scaled to its size.
double picture_difference(const std::vector<uint8_t>& shot, int width, int height,
                          const std::vector<uint32_t>& frame, int frame_width, int frame_height) {
    double sum = 0;
    long count = 0;
    // Every second pixel in both directions is enough for a mean and needs a quarter of the work.
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            // Takes the nearest source pixel by whole-number scaling: in a shot 448 high of a
            // frame 224 high, row 100 reads row 50.
            const uint32_t p = frame[static_cast<size_t>(y * frame_height / height) * frame_width +
                                     x * frame_width / width];
            const uint8_t* s = &shot[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; c++)
                sum +=
                    std::abs(static_cast<int>(s[c]) - static_cast<int>((p >> (16 - 8 * c)) & 0xFF));
            count += 3;
        }
    }
    return sum / static_cast<double>(count);
}

// Debian's RetroArch on a private X server with a configuration and a home of its own: it
// loads the core and the demo, runs some frames and leaves its screenshot of the last one.
struct RetroArchRun {
    TempDir dir;
    PrivateXServer x;
    int width = 0, height = 0;
    std::vector<uint8_t> shot; // RGB

    // Returns an empty string on success and otherwise the reason, with RetroArch's own output
    // where there is some. A server already running is used again.
    std::string play(const std::string& more_config, int frames) {
        if (x.pid <= 0 && !x.start()) return "no X server of our own";
        // Smoothing is off and scaling is by whole numbers, so that screenshot pixels can be
        // matched with the core's pixels directly. The caller's settings come last.
        const std::string text = "video_driver = \"gl\"\n"
                                 "audio_driver = \"null\"\n"
                                 "menu_driver = \"rgui\"\n"
                                 "video_fullscreen = \"false\"\n"
                                 "config_save_on_exit = \"false\"\n"
                                 "gamemode_enable = \"false\"\n"
                                 "menu_enable_widgets = \"false\"\n"
                                 "video_smooth = \"false\"\n"
                                 "video_scale_integer = \"true\"\n"
                                 "screenshot_directory = \"" +
                                 dir.path + "\"\nsavefile_directory = \"" + dir.path +
                                 "\"\nsavestate_directory = \"" + dir.path + "\"\n" + more_config;
        write_file(dir.file("retroarch.cfg"), std::vector<uint8_t>(text.begin(), text.end()));
        std::string command =
            "cd " + dir.path + " && HOME=" + dir.path + " DISPLAY=:" + std::to_string(x.display);
        // RetroArch is not built with the sanitizers: their runtime goes first, and its leaks
        // are not ours.
        if (HALCOT_SANITIZER_RUNTIME[0] != '\0')
            command += " LD_PRELOAD=" HALCOT_SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0";
        // The time limit ends a RetroArch that hangs; timeout then returns a status other than 0,
        // which is reported as a failure.
        command += " timeout 120 dbus-run-session -- retroarch -L " HALCOT_LIBRETRO_CORE " " +
                   demo_path + " --config=" + dir.file("retroarch.cfg") +
                   " --max-frames=" + std::to_string(frames) +
                   " --max-frames-ss --max-frames-ss-path=" + dir.file("shot.png") + " >" +
                   dir.file("log.txt") + " 2>&1";
        const int status = run_command(command);
        const std::vector<uint8_t> log = read_file(dir.file("log.txt"));
        const std::string said(log.begin(), log.end());
        if (status != 0) return "status " + std::to_string(status) + ": " + said;
        if (!file_exists(dir.file("shot.png"))) return "no screenshot: " + said;
        if (run_command("convert " + dir.file("shot.png") + " " + dir.file("shot.ppm")) != 0)
            return "the screenshot is no picture";
        if (!read_ppm(dir.file("shot.ppm"), width, height, shot)) return "unreadable screenshot";
        return "";
    }
};

// Runs the core on and gives the least difference between the screenshot and its frames from
// `first` to `last` (frames counted from now, 1 the next), and which frame that was.
std::pair<double, int> closest_frame(const RetroArchRun& ra, int first, int last) {
    double best = 1e9;
    int best_frame = -1;
    // Frames before `first` are run but not compared, since the core can reach a later frame only
    // by running the earlier ones. With 280 and 320 it runs 320 frames and compares 41.
    for (int f = 1; f <= last; f++) {
        fe.samples_per_frame.push_back(0);
        core.run();
        if (f < first) continue;
        const double d =
            picture_difference(ra.shot, ra.width, ra.height, fe.frame, static_cast<int>(fe.width),
                               static_cast<int>(fe.height));
        // The strict comparison keeps the earliest of several equally close frames.
        if (d < best) best = d, best_frame = f;
    }
    return {best, best_frame};
}

TEST_F(LibretroCore, RetroArchPlaysTheDemo) {
    if (access("/usr/bin/retroarch", X_OK) != 0) GTEST_SKIP() << "retroarch is not installed";
    // In the default layout and in the two that change the picture's shape, set through
    // RetroArch's own file of core options.
    struct Case {
        const char* layout;
        double aspect;
    } cases[] = {{"left", 384.0 / 224}, {"side_by_side", 768.0 / 224}, {"over_under", 384.0 / 448}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        RetroArchRun ra;
        const std::string options = std::string("halcot_layout = \"") + c.layout + "\"\n";
        write_file(ra.dir.file("options.cfg"),
                   std::vector<uint8_t>(options.begin(), options.end()));
        const int frames = 300;
        const std::string failure =
            ra.play("global_core_options = \"true\"\ncore_options_path = \"" +
                        ra.dir.file("options.cfg") + "\"\n",
                    frames);
        ASSERT_EQ(failure, "");
        EXPECT_NEAR(static_cast<double>(ra.width) / ra.height, c.aspect, 0.02);
        // The frame it showed last, near its frame count: the closest of the core's own frames.
        fe.variables["halcot_layout"] = c.layout;
        load_demo();
        // The difference from an all-black picture is the screenshot's mean brightness, the
        // yardstick for the check below.
        const double black = picture_difference(ra.shot, ra.width, ra.height,
                                                std::vector<uint32_t>(384 * 224, 0), 384, 224);
        // RetroArch's frame count need not agree exactly with the core's, so frames 280 to 320 are
        // tried.
        const auto [best, best_frame] = closest_frame(ra, frames - 20, frames + 20);
        EXPECT_LT(best, 2.0) << "closest frame " << best_frame;
        // The + 1 asks for some brightness even when the best match is perfect; a black screenshot
        // matching a black frame would otherwise pass.
        EXPECT_GT(black, 10 * best + 1) << "the screenshot is as dark as nothing drawn";
        unload();
    }
}

TEST_F(LibretroCore, RetroArchLoadsTheCoresState) {
    if (access("/usr/bin/retroarch", X_OK) != 0) GTEST_SKIP() << "retroarch is not installed";
    // A state with the balls moved, which RetroArch (with the core's info file, as installed)
    // loads at start: the picture goes on from there, not from power-on.
    load_demo();
    run(100);
    hold(RETRO_DEVICE_ID_JOYPAD_RIGHT);
    run(100);
    fe.held.clear();
    std::vector<uint8_t> state(core.serialize_size());
    ASSERT_TRUE(core.serialize(state.data(), state.size()));
    RetroArchRun ra;
    // RetroArch looks for an automatic state under the content's name, so demo.vb needs
    // demo.state.auto in the configured state directory.
    write_file(ra.dir.file("demo.state.auto"), state);
    const int frames = 100;
    const std::string failure = ra.play(
        "savestate_auto_load = \"true\"\nlibretro_info_path = \"" HALCOT_SOURCE_DIR "/libretro\"\n",
        frames);
    ASSERT_EQ(failure, "");
    // Puts this core at the same point as RetroArch's start, so both count their 100 frames from
    // the state.
    ASSERT_TRUE(core.unserialize(state.data(), state.size()));
    const auto [loaded, loaded_frame] = closest_frame(ra, frames - 20, frames + 20);
    unload();
    load_demo();
    // The same search from power-on. If it matched nearly as well, the screenshot would not prove
    // that the state had been loaded.
    const auto [fresh, fresh_frame] = closest_frame(ra, frames - 20, frames + 20);
    EXPECT_LT(loaded, 2.0) << "closest frame after the state " << loaded_frame;
    EXPECT_GT(fresh, 5 * loaded + 0.5)
        << "the screenshot is as a run from power-on, frame " << fresh_frame;
}

} // namespace
