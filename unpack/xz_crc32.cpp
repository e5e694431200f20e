// The CRC-32 that the .xz format uses (reflected polynomial 0xEDB88320), for the XZ
// decoder.  Its table lies in the zero-initialised data, reached through the image
// address table.
#include "common/image_address_table.h"
#include "xz.h"

namespace unpack {
namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320u;

uint32_t *crc32_table() { return reinterpret_cast<uint32_t *>(image_address_table.xz_crc32_table); }

}  // namespace
}  // namespace unpack

extern "C" void xz_crc32_init(void)
{
    uint32_t *table = unpack::crc32_table();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1u) ? unpack::crc32_polynomial : 0u);
        table[i] = r;
    }
}

extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
    const uint32_t *table = unpack::crc32_table();
    crc = ~crc;
    while (size-- != 0)
        crc = table[*buf++ ^ (crc & 0xFF)] ^ (crc >> 8);
    return ~crc;
}
