// Placeholder until the zip reader lands: every archive fails to open.
#include "frame/zip_reader.h"

FILE* zip_error_stream = nullptr;

int zip_list_members(const char*, char*, size_t, int*) {
    return -1;
}
int zip_load_member(const char*, const char*, uint8_t**, uint32_t*) {
    return -1;
}
void zip_message(const char*, ...) {}
int inflate_raw(const uint8_t*, size_t, uint8_t*, size_t) {
    return -1;
}
