// Trees for the boot-sequence tests.
#include "uefi_boot_tree.h"

#include <libfdt.h>

int boot_tree_build(void *buf, int size, const struct boot_tree_shape *shape) {
    int err = fdt_create(buf, size);
    for (int i = 0; !err && i < shape->reservations; ++i)
        err = fdt_add_reservemap_entry(buf, 0x48000000ull + 0x100000ull * i, 0x1000);
    if (!err) err = fdt_finish_reservemap(buf);
    if (!err) err = fdt_begin_node(buf, "");
    if (!err) err = fdt_property_u32(buf, "#address-cells", 1);
    if (!err) err = fdt_property_u32(buf, "#size-cells", 1);
    if (!err) err = fdt_property_string(buf, "model", "boot test board");
    if (!err && shape->with_chosen) {
        err = fdt_begin_node(buf, "chosen");
        if (!err && shape->bootargs) err = fdt_property_string(buf, "bootargs", shape->bootargs);
        if (!err) err = fdt_property_string(buf, "stdout-path", "/pl011@9000000");
        static const char *const own[] = {"tovix,uefi-system-table", "tovix,uefi-mmap-start", "tovix,uefi-mmap-size",
                                          "tovix,uefi-mmap-desc-size", "tovix,uefi-mmap-desc-ver"};
        for (int i = 0; !err && shape->with_own_props && i < 5; ++i) {
            const char one = 0x5a;
            err = fdt_property(buf, own[i], &one, 1);
        }
        if (!err) err = fdt_end_node(buf);
    }
    if (!err) err = fdt_begin_node(buf, "memory@40000000");
    if (!err) err = fdt_property_string(buf, "device_type", "memory");
    if (!err) err = fdt_property_u32(buf, "reg", 0x40000000);
    if (!err) err = fdt_end_node(buf);
    if (!err) err = fdt_end_node(buf);
    if (!err) err = fdt_finish(buf);
    return err;
}

uint32_t boot_tree_totalsize(const void *tree) { return fdt_totalsize(tree); }

uint32_t boot_tree_used_bytes(const void *tree) { return fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree); }

int boot_tree_prop_names(const void *tree, const char *path, char *out, int cap) {
    const int node = fdt_path_offset(tree, path);
    if (node < 0) return node;
    int used = 0;
    out[0] = 0;
    int offset;
    fdt_for_each_property_offset(offset, tree, node) {
        const char *name;
        if (fdt_getprop_by_offset(tree, offset, &name, NULL) == NULL) return -1;
        int n = 0;
        while (name[n] != 0) ++n;
        if (used + n + 2 > cap) return -1;
        if (used > 0) out[used++] = ' ';
        for (int i = 0; i <= n; ++i) out[used + i] = name[i];
        used += n;
    }
    return used;
}

int boot_tree_check(const void *tree, uint32_t bufsize) { return fdt_check_full(tree, bufsize); }

int boot_tree_reservations(const void *tree) { return fdt_num_mem_rsv(tree); }

int boot_tree_has_node(const void *tree, const char *path) { return fdt_path_offset(tree, path) >= 0; }

int boot_tree_prop(const void *tree, const char *path, const char *name, void *out, int cap) {
    const int node = fdt_path_offset(tree, path);
    if (node < 0) return node;
    int len = 0;
    const void *value = fdt_getprop(tree, node, name, &len);
    if (value == NULL) return len;
    const char *from = value;
    char *to = out;
    for (int i = 0; i < len && i < cap; ++i) to[i] = from[i];
    return len;
}
