// Unsigned 32-bit division by shift and subtract: no divide instruction, no libgcc.
#include "common/division.h"

#include "unpack/halt.h"

namespace {

struct quotient_remainder {
    uint32_t quotient;
    uint32_t remainder;
};

quotient_remainder divide(uint32_t numerator, uint32_t denominator)
{
    if (denominator == 0)
        division_by_zero_halt();
    uint32_t quotient = 0;
    uint32_t remainder = 0;
    for (int bit = 31; bit >= 0; --bit) {
        remainder = (remainder << 1) | ((numerator >> bit) & 1u);
        if (remainder >= denominator) {
            remainder -= denominator;
            quotient |= 1u << bit;
        }
    }
    return {quotient, remainder};
}

}  // namespace

extern "C" uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator)
{
    return divide(numerator, denominator).quotient;
}

extern "C" uint64_t __aeabi_uidivmod(uint32_t numerator, uint32_t denominator)
{
    const quotient_remainder qr = divide(numerator, denominator);
    return static_cast<uint64_t>(qr.remainder) << 32 | qr.quotient;
}
