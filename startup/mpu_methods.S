// Placeholder methods (return at once) until the real ones land.
	.syntax unified
	.arm
	.section .text.startup.12_enable_mpu, "ax", %progbits
	.global	enable_unified_region
	.type	enable_unified_region, %function
enable_unified_region:	mov	pc, lr
	.global	enable_split_region
	.type	enable_split_region, %function
enable_split_region:	mov	pc, lr
	.section .text.startup.42_disable_mpu, "ax", %progbits
	.global	disable_unified_region
	.type	disable_unified_region, %function
disable_unified_region:	mov	pc, lr
	.global	disable_split_region
	.type	disable_split_region, %function
disable_split_region:	mov	pc, lr
