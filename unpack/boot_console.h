// The boot console: the character sink of the start-up path's texts.  It drives no
// device; its character output discards every character.
#ifndef UNPACK_BOOT_CONSOLE_H
#define UNPACK_BOOT_CONSOLE_H

#ifdef __cplusplus
extern "C" {
#endif

// Hands the characters of a NUL-terminated string, in order, to the character output.
void boot_console_write(const char *text);
// The character output: one character, no line-end conversion, no buffering.
void boot_console_putc(char c);

#ifdef __cplusplus
}
#endif

#endif
