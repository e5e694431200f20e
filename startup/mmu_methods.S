// Placeholder methods (return at once) until the real ones land.
	.syntax unified
	.arm
	.section .text.startup.11_enable_mmu, "ax", %progbits
	.global	enable_map_basic
	.type	enable_map_basic, %function
enable_map_basic:	mov	pc, lr
	.global	enable_map_unaligned_model
	.type	enable_map_unaligned_model, %function
enable_map_unaligned_model:	mov	pc, lr
	.global	enable_map_part526
	.type	enable_map_part526, %function
enable_map_part526:	mov	pc, lr
	.global	enable_map_cpuid
	.type	enable_map_cpuid, %function
enable_map_cpuid:	mov	pc, lr
	.section .text.startup.41_disable_mmu, "ax", %progbits
	.global	disable_map_basic
	.type	disable_map_basic, %function
disable_map_basic:	mov	pc, lr
	.global	disable_map_cpuid
	.type	disable_map_cpuid, %function
disable_map_cpuid:	mov	pc, lr
