// The one entry of the payload-unpacking subsystem, called once per boot by the
// start-up tail after the image address table is fixed up and the zero-initialised
// data is cleared.
#ifndef UNPACK_UNPACK_DRIVER_H
#define UNPACK_UNPACK_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Unpacks the payload to output; returns 0, and only on success (failures halt).
int run_unpacker(uint32_t output, uint32_t heap_start, uint32_t heap_end, uint32_t machine_number);

#ifdef __cplusplus
}
#endif

#endif
