// The shared unsigned 32-bit division of the ARM run-time ABI.  The compiler calls it
// for every unsigned '/' and '%' (the target has no divide instruction); a zero divisor
// ends in division_by_zero_halt.
#ifndef COMMON_DIVISION_H
#define COMMON_DIVISION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator);
// Quotient in the low word (r0), remainder in the high word (r1).
uint64_t __aeabi_uidivmod(uint32_t numerator, uint32_t denominator);

#ifdef __cplusplus
}
#endif

#endif
