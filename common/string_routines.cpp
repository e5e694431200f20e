// The shared string and memory routines: byte at a time, no alignment requirements.
// The optimiser must not turn these loops back into calls of themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

#include "common/string_routines.h"

#include <cstdint>

extern "C" {

void *memcpy(void *dest, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    while (n--)
        *d++ = *s++;
    return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s)) {
        while (n--)
            *d++ = *s++;
    } else {
        d += n;
        s += n;
        while (n--)
            *--d = *--s;
    }
    return dest;
}

void *memset(void *dest, int c, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    while (n--)
        *d++ = static_cast<unsigned char>(c);
    return dest;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    for (; n; --n, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(s);
    for (; n; --n, ++p)
        if (*p == static_cast<unsigned char>(c))
            return const_cast<unsigned char *>(p);
    return nullptr;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

size_t strnlen(const char *s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

int strcmp(const char *a, const char *b)
{
    const auto *p = reinterpret_cast<const unsigned char *>(a);
    const auto *q = reinterpret_cast<const unsigned char *>(b);
    while (*p && *p == *q) {
        ++p;
        ++q;
    }
    return *p == *q ? 0 : (*p < *q ? -1 : 1);
}

int strncmp(const char *a, const char *b, size_t n)
{
    const auto *p = reinterpret_cast<const unsigned char *>(a);
    const auto *q = reinterpret_cast<const unsigned char *>(b);
    for (; n; --n, ++p, ++q) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
        if (!*p)
            return 0;
    }
    return 0;
}

char *strrchr(const char *s, int c)
{
    const char *last = nullptr;
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch)
            last = s;
        if (!*s)
            return const_cast<char *>(last);
    }
}

char *strstr(const char *haystack, const char *needle)
{
    const size_t len = strlen(needle);
    for (; *haystack; ++haystack)
        if (strncmp(haystack, needle, len) == 0)
            return const_cast<char *>(haystack);
    return len == 0 ? const_cast<char *>(haystack) : nullptr;
}

}  // extern "C"
