#include "unpack/xz_unpack.h"

#include "xz.h"

namespace unpack {
namespace {

// The message for every result but XZ_STREAM_END.
const char *result_message(enum xz_ret result)
{
    switch (result) {
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

}  // namespace
}  // namespace unpack

extern "C" int xz_unpack_buffer(const uint8_t *in, size_t in_size, uint8_t *out,
                                xz_fail_callback fail_callback)
{
    xz_crc32_init();
    struct xz_dec *state = xz_dec_init(XZ_SINGLE, 0);
    if (state == nullptr) {
        fail_callback(unpack::result_message(XZ_MEM_ERROR));
        return -1;
    }
    // The output is bounded by the stream alone.
    struct xz_buf buffer = {in, 0, in_size, out, 0, SIZE_MAX};
    const enum xz_ret result = xz_dec_run(state, &buffer);
    xz_dec_end(state);
    if (result == XZ_STREAM_END)
        return 0;
    fail_callback(unpack::result_message(result));
    return -1;
}
