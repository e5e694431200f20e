// The packed kernel of one image: the XZ stream, then the unpacked-size word directly
// behind it.  Assembled once per image with the image's payload directory on the
// assembler's include path (-Wa,-I,DIR), which holds payload.xz (the stream) and
// payload.size (the kernel's length, a 32-bit little-endian word).  The start-up code
// reads the size word byte by byte; the unpacker hands the decoder the span from
// payload_start to payload_end (the stream and the size word).
	.section .payload, "a", %progbits
	.p2align 2
	.global	payload_start, unpacked_size_word, payload_end
	.type	payload_start, %object
	.type	unpacked_size_word, %object
payload_start:
	.incbin	"payload.xz"
	.size	payload_start, . - payload_start
unpacked_size_word:
	.incbin	"payload.size"
	.size	unpacked_size_word, . - unpacked_size_word
payload_end:
