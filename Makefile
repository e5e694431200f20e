# make help lists every target.  Each installs what is missing (scripts/setup) and fetches
# the dependencies (scripts/fetch-deps) first.
BUILD      := build
TARGET_DIR := $(BUILD)/target
HOST_DIR   := $(BUILD)/host
KERNEL     ?=
KERNEL_BSS ?= 0
# Never expanded for the environment of the commands (a '$' in a path is the file's own):
# the recipes read both as given, through shell_word.
unexport KERNEL KERNEL_BSS
JOBS       ?= $(shell nproc)

.PHONY: all help setup deps target image run host test bench clean
all: image

help:
	@echo "make all                                       the same as make image (and as plain make)"
	@echo "make image [KERNEL=path/Image] [KERNEL_BSS=n]  pack KERNEL (default: the test kernel) into build/boot.img"
	@echo "make run [KERNEL=path/Image] [KERNEL_BSS=n]    boot build/boot.img in QEMU; KERNEL switches its kernel"
	@echo "make test [JOBS=n]                             build everything, run every test (ctest in build/host)"
	@echo "make bench                                     decoder and boot benchmarks (a few minutes; figures only)"
	@echo "make target                                    build/target: the image, the test kernels, the test images"
	@echo "make host                                      build/host: the host tests and the test drivers"
	@echo "make deps                                      fetch libfdt and XZ Embedded into build/deps"
	@echo "make setup                                     install the Debian packages the build and tests need"
	@echo "make clean                                     remove build/target, build/host and build/boot.img"
	@echo "make help                                      this list"

setup:
	@scripts/setup

deps: setup
	@scripts/fetch-deps

# The value of the variable named as one shell word, as it was given (on the command
# line or in the environment): its text before make expands it, so that a '$' in a path
# stays a '$', whatever spaces or quotes it holds.
shell_word = '$(subst ','\'',$(value $(1)))'
define newline


endef
# A newline in KERNEL or KERNEL_BSS would cut the recipe's commands in two: refused before
# any runs.  (The image build refuses the characters that CMake would change,
# image/image.cmake.)
$(foreach v,KERNEL KERNEL_BSS,$(if $(findstring $(newline),$(value $(v))),\
  $(error $(v) holds a newline, which make reads as the end of a command; rename the file)))
# Shell commands that set $kernel to the file that KERNEL names, as an absolute path
# with every symbolic link resolved (empty when KERNEL is): by the shell, since make's
# abspath would split the path at spaces.
absolute_kernel = kernel=$(call shell_word,KERNEL); kernel="$${kernel:+$$(realpath -m -- "$$kernel")}"

# A refusal, at configure or at build time, leaves no image behind, and its own
# message is the last line printed (scripts/quiet-build).
target: deps
	@$(absolute_kernel); \
	scripts/quiet-build --configure $(TARGET_DIR) -S . -G Ninja --no-warn-unused-cli \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
	  -DKERNEL:STRING="$$kernel" -DKERNEL_BSS=$(call shell_word,KERNEL_BSS) \
	  || { rm -f $(BUILD)/boot.img $(TARGET_DIR)/boot.img; exit 1; }
	@scripts/quiet-build "target: $(TARGET_DIR)" $(TARGET_DIR) -j $(JOBS) || { rm -f $(BUILD)/boot.img; exit 1; }

image: target
	@cp $(TARGET_DIR)/boot.img $(BUILD)/boot.img
	@$(absolute_kernel); printf '%s\n' "$$kernel" $(call shell_word,KERNEL_BSS) >$(BUILD)/boot.img.kernel
	@echo "image: $(BUILD)/boot.img"

# make run boots the kernel that the last make image packed (build/boot.img.kernel names
# it, links resolved, so that a link moved since then does not swap the kernel; the test
# kernel when there was none), packed again when the code has changed;
# KERNEL switches it, as make image KERNEL=... does (KERNEL_BSS as given, default 0);
# KERNEL_BSS alone repacks the same kernel with that zero-initialised size.
run: deps
	@$(absolute_kernel); bss=$(call shell_word,KERNEL_BSS); \
	if [ "$(origin KERNEL)" = file ] && [ -f $(BUILD)/boot.img.kernel ]; then \
	  { IFS= read -r kernel; IFS= read -r last_bss; } <$(BUILD)/boot.img.kernel; \
	  [ "$(origin KERNEL_BSS)" != file ] || bss=$$last_bss; \
	fi; \
	$(MAKE) --no-print-directory image KERNEL="$$kernel" KERNEL_BSS="$$bss" || exit 1; \
	if [ -n "$$kernel" ]; then echo "run: kernel $$kernel (KERNEL_BSS=$$bss); make run KERNEL=path boots another"; \
	else echo "run: the test kernel; make run KERNEL=path boots another"; fi; \
	scripts/run-qemu $(BUILD)/boot.img

host: deps
	@scripts/quiet-build --configure $(HOST_DIR) -S . -G Ninja -DTARGET_BUILD_DIR=$(abspath $(TARGET_DIR))
	@scripts/quiet-build "host: $(HOST_DIR)" $(HOST_DIR) -j $(JOBS)

test: target host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: target host
	@scripts/bench $(HOST_DIR) $(TARGET_DIR)

clean:
	rm -rf $(TARGET_DIR) $(HOST_DIR) $(BUILD)/boot.img $(BUILD)/boot.img.kernel
