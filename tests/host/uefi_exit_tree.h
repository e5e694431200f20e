// Hand-over trees for the exit tests, built with libfdt in C (its string-routine
// declarations do not mix with the C++ library's overloads).
#ifndef TESTS_HOST_UEFI_EXIT_TREE_H
#define TESTS_HOST_UEFI_EXIT_TREE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A packed tree in buf: a "/chosen" node (unless with_chosen is 0) with "bootargs" and
// the four map properties filled with 0xff, lengths[i] bytes each (0 leaves one out),
// in the order start, size, desc-size, desc-ver.  0 on success.
int exit_tree_build(void *buf, int size, int with_chosen, const int lengths[4]);
// The value of a "/chosen" property of 4 or 8 bytes (big-endian); its length, or a
// negative libfdt error.
int exit_tree_prop(const void *tree, const char *name, uint64_t *value);
uint32_t exit_tree_totalsize(const void *tree);
// Overwrites a "/chosen" property of `length` (4 or 8) bytes with value, big-endian, in
// place; 0 on success.
int exit_tree_rewrite(void *tree, const char *name, uint64_t value, int length);

#ifdef __cplusplus
}
#endif

#endif
