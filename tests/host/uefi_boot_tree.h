// Device trees for the boot-sequence tests, built and read with libfdt in C (its
// string-routine declarations do not mix with the C++ library's).
#ifndef TESTS_HOST_UEFI_BOOT_TREE_H
#define TESTS_HOST_UEFI_BOOT_TREE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct boot_tree_shape {
    int reservations;      // memory-reservation entries to add
    int with_chosen;       // a "/chosen" node
    const char *bootargs;  // its "bootargs" (NULL: none)
    int with_own_props;    // "/chosen" already holds the five tovix,uefi-* properties (1 byte each)
};

// A packed tree in buf with a root "model", a "memory@40000000" node and what the shape
// asks for.  0 on success.
int boot_tree_build(void *buf, int size, const struct boot_tree_shape *shape);
uint32_t boot_tree_totalsize(const void *tree);
// Where the strings block ends: the totalsize of a packed tree.
uint32_t boot_tree_used_bytes(const void *tree);
// The names of a node's properties in the order they stand, separated by one blank;
// the text's length, or a negative error.
int boot_tree_prop_names(const void *tree, const char *path, char *out, int cap);
// fdt_check_full's verdict (0: sound), the reservation count, whether a node exists.
int boot_tree_check(const void *tree, uint32_t bufsize);
int boot_tree_reservations(const void *tree);
int boot_tree_has_node(const void *tree, const char *path);
// Copies at most cap bytes of a property; its length, or a negative libfdt error.
int boot_tree_prop(const void *tree, const char *path, const char *name, void *out, int cap);

#ifdef __cplusplus
}
#endif

#endif
