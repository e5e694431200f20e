// Declarations of the shared string routines under the project_* names that the host
// tests compile them with (the C library keeps the standard names).
#ifndef TESTS_HOST_PROJECT_STRINGS_H
#define TESTS_HOST_PROJECT_STRINGS_H

#include <cstring>

#define memcpy project_memcpy
#define memmove project_memmove
#define memset project_memset
#define memcmp project_memcmp
#define memchr project_memchr
#define strlen project_strlen
#define strnlen project_strnlen
#define strcmp project_strcmp
#define strncmp project_strncmp
#define strrchr project_strrchr
#define strstr project_strstr
#include "common/string_routines.h"
#undef memcpy
#undef memmove
#undef memset
#undef memcmp
#undef memchr
#undef strlen
#undef strnlen
#undef strcmp
#undef strncmp
#undef strrchr
#undef strstr

#endif
