// The fatal halts of the start-up path: each writes its message to the boot console
// and spins forever, keeping the interrupt masks, mode and cache state it finds.
#ifndef UNPACK_HALT_H
#define UNPACK_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void halt_with_message(const char *message);
[[noreturn]] void division_by_zero_halt(void);
// Failure routine of guarded string-routine calls; the name is ignored.
[[noreturn]] void buffer_check_failed(const char *name);
// The endless branch-to-self that ends every halt.
[[noreturn]] void halt_spin(void);

#ifdef __cplusplus
}
#endif

#endif
