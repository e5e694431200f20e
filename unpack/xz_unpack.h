// Single-call XZ unpacking of one stream that lies wholly in memory.
#ifndef UNPACK_XZ_UNPACK_H
#define UNPACK_XZ_UNPACK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*xz_fail_callback)(const char *message);

// Decodes the stream at in (at most in_size bytes are available; bytes after the Stream
// Footer are never read) to out.  Returns 0 on success; on failure calls fail_callback
// once with one of the five decoder messages and returns -1 if it comes back.
int xz_unpack_buffer(const uint8_t *in, size_t in_size, uint8_t *out, xz_fail_callback fail_callback);

#ifdef __cplusplus
}
#endif

#endif
