// Configuration of the XZ decoder for the image: single-call mode with the ARM BCJ
// filter, memory from the unpack heap, and the project's own string routines.
#ifndef UNPACK_XZ_CONFIG_H
#define UNPACK_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/string_routines.h"
#include "unpack/heap.h"
#include "xz.h"

// Single-call mode never asks for a dictionary; vmalloc/vfree exist only to compile.
#define kmalloc(size, flags) heap_alloc((int32_t)(size))
#define kfree(ptr) heap_release(ptr)
#define vmalloc(size) heap_alloc((int32_t)(size))
#define vfree(ptr) heap_release(ptr)

#define memeq(a, b, size) (memcmp((a), (b), (size)) == 0)
#define memzero(buf, size) memset((buf), 0, (size))

#undef min
#undef min_t
#define min(x, y) ((x) < (y) ? (x) : (y))
#define min_t(type, x, y) min((type)(x), (type)(y))

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif
#define NOINLINE __attribute__((__noinline__))
#define noinline_for_stack __attribute__((__noinline__))

// Byte-wise access: the image is built without unaligned accesses.
static inline uint32_t get_unaligned_le32(const uint8_t *buf)
{
    return (uint32_t)buf[0] | ((uint32_t)buf[1] << 8) | ((uint32_t)buf[2] << 16) |
           ((uint32_t)buf[3] << 24);
}

static inline uint32_t get_unaligned_be32(const uint8_t *buf)
{
    return ((uint32_t)buf[0] << 24) | ((uint32_t)buf[1] << 16) | ((uint32_t)buf[2] << 8) |
           (uint32_t)buf[3];
}

static inline void put_unaligned_le32(uint32_t val, uint8_t *buf)
{
    buf[0] = (uint8_t)val;
    buf[1] = (uint8_t)(val >> 8);
    buf[2] = (uint8_t)(val >> 16);
    buf[3] = (uint8_t)(val >> 24);
}

static inline void put_unaligned_be32(uint32_t val, uint8_t *buf)
{
    buf[0] = (uint8_t)(val >> 24);
    buf[1] = (uint8_t)(val >> 16);
    buf[2] = (uint8_t)(val >> 8);
    buf[3] = (uint8_t)val;
}

#define get_le32 get_unaligned_le32

#endif
