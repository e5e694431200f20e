// Hand-over trees for the exit tests.
#include "uefi_exit_tree.h"

#include <libfdt.h>

static const char *const map_props[4] = {"tovix,uefi-mmap-start", "tovix,uefi-mmap-size",
                                         "tovix,uefi-mmap-desc-size", "tovix,uefi-mmap-desc-ver"};

int exit_tree_build(void *buf, int size, int with_chosen, const int lengths[4]) {
    static const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    int err = fdt_create_empty_tree(buf, size);
    if (err) return err;
    if (with_chosen) {
        int chosen = fdt_add_subnode(buf, 0, "chosen");
        if (chosen < 0) return chosen;
        err = fdt_setprop_string(buf, chosen, "bootargs", "console=ttyAMA0");
        for (int i = 0; i < 4 && !err; ++i)
            if (lengths[i]) err = fdt_setprop(buf, chosen, map_props[i], ones, lengths[i]);
        if (err) return err;
    }
    return fdt_pack(buf);
}

int exit_tree_prop(const void *tree, const char *name, uint64_t *value) {
    int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) return chosen;
    int len = 0;
    const uint8_t *p = fdt_getprop(tree, chosen, name, &len);
    if (p == NULL) return len;
    uint64_t v = 0;
    for (int i = 0; i < len && i < 8; ++i) v = (v << 8) | p[i];
    *value = v;
    return len;
}

uint32_t exit_tree_totalsize(const void *tree) { return fdt_totalsize(tree); }

int exit_tree_rewrite(void *tree, const char *name, uint64_t value, int length) {
    int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) return chosen;
    uint8_t bytes[8];
    for (int i = 0; i < length; ++i) bytes[i] = (uint8_t)(value >> (8 * (length - 1 - i)));
    return fdt_setprop_inplace(tree, chosen, name, bytes, length);
}
