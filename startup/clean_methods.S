// Placeholder methods (return at once) until the real ones land.
	.syntax unified
	.arm
	.section .text.startup.51_clean_methods, "ax", %progbits
	.global	clean_by_line_range
	.type	clean_by_line_range, %function
clean_by_line_range:	mov	pc, lr
	.global	clean_whole_unified
	.type	clean_whole_unified, %function
clean_whole_unified:	mov	pc, lr
	.global	clean_whole_data
	.type	clean_whole_data, %function
clean_whole_data:	mov	pc, lr
	.global	clean_test_loop
	.type	clean_test_loop, %function
clean_test_loop:	mov	pc, lr
	.global	clean_by_reading
	.type	clean_by_reading, %function
clean_by_reading:	mov	pc, lr
	.global	clean_by_index
	.type	clean_by_index, %function
clean_by_index:	mov	pc, lr
	.global	clean_invalidate_only
	.type	clean_invalidate_only, %function
clean_invalidate_only:	mov	pc, lr
