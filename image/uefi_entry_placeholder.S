// Stand-in for the UEFI loader's entry while the image has none: the PE entry point
// must name a routine, and this one refuses to load.  It is weak and linked from its own
// library after the image code, so a real uefi_image_entry takes its place.
	.syntax	unified
	.arm

// uefi_image_entry (placeholder)
//   in:      r0 = image handle, r1 = system table (both ignored)
//   out:     r0 = EFI_LOAD_ERROR
//   changes: r0 only; returns through lr
	.section .text.uefi_image_entry_placeholder, "ax", %progbits
	.p2align 2
	.weak	uefi_image_entry
	.type	uefi_image_entry, %function
uefi_image_entry:
	mov	r0, #0x80000001
	mov	pc, lr
	.size	uefi_image_entry, . - uefi_image_entry
