// The cartridge's header (see the header file).
#include "frame/cartridge_header.h"

std::string game_title;

namespace {

constexpr uint32_t HEADER_FROM_END = 0x220;
constexpr uint32_t TITLE_BYTES = 20;
constexpr uint32_t MAKER_AT = 0x19;
constexpr uint32_t GAME_CODE_AT = 0x1B;
constexpr uint32_t VERSION_AT = 0x1F;

bool printable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// A Shift-JIS character of two bytes starts with one of these: its second byte may look like
// ASCII, and goes with it.
bool double_byte_lead(uint8_t c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The printable ASCII of the bytes, anything else read as a space; runs of spaces become one and
// the ends are trimmed.
std::string printable_text(const uint8_t* bytes, uint32_t n) {
    std::string text;
    for (uint32_t i = 0; i < n; i++) {
        char c = ' ';
        if (printable(bytes[i]))
            c = static_cast<char>(bytes[i]);
        else if (double_byte_lead(bytes[i]) && i + 1 < n)
            i++;
        if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
        text.push_back(c);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

CartridgeHeader read_cartridge_header(const uint8_t* image, uint32_t size) {
    CartridgeHeader h{};
    if (image == nullptr || size < HEADER_FROM_END) return h;
    const uint8_t* at = image + (size - HEADER_FROM_END);
    h.present = true;
    h.title = printable_text(at, TITLE_BYTES);
    h.maker = printable_text(at + MAKER_AT, 2);
    h.game_code = printable_text(at + GAME_CODE_AT, 4);
    h.version = at[VERSION_AT];
    return h;
}
