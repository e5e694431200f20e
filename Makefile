# make run     install what is missing, build the image, boot it in QEMU
# make test    install what is missing, build, run every test
# make image KERNEL=path/Image [KERNEL_BSS=n]   pack a kernel into build/boot.img
# make bench   decoder and boot benchmarks
BUILD      := build
TARGET_DIR := $(BUILD)/target
HOST_DIR   := $(BUILD)/host
KERNEL     ?=
KERNEL_BSS ?= 0
JOBS       ?= $(shell nproc)

.PHONY: all setup deps target image run host test bench clean
all: image

setup:
	@scripts/setup

deps: setup
	@scripts/fetch-deps

# The value of the variable named as one shell word, whatever spaces or quotes it holds.
shell_word = '$(subst ','\'',$($(1)))'

# The kernel's path is made absolute by the shell (make's abspath would split it at
# spaces).  A refusal, at configure or at build time, leaves no image behind.
target: deps
	@kernel=$(call shell_word,KERNEL); \
	cmake -S . -B $(TARGET_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
	  -DKERNEL="$${kernel:+$$(realpath -ms -- "$$kernel")}" -DKERNEL_BSS=$(call shell_word,KERNEL_BSS) \
	  >/dev/null || { rm -f $(BUILD)/boot.img $(TARGET_DIR)/boot.img; exit 1; }
	@cmake --build $(TARGET_DIR) -j $(JOBS) || { rm -f $(BUILD)/boot.img; exit 1; }

image: target
	@cp $(TARGET_DIR)/boot.img $(BUILD)/boot.img
	@echo "image: $(BUILD)/boot.img"

run: image
	@if [ -f $(BUILD)/boot.img ]; then scripts/run-qemu $(BUILD)/boot.img; \
	else echo "run: no image to boot yet"; fi

host: deps
	@cmake -S . -B $(HOST_DIR) -G Ninja -DTARGET_BUILD_DIR=$(abspath $(TARGET_DIR)) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: target host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: target host
	@scripts/bench $(HOST_DIR) $(TARGET_DIR)

clean:
	rm -rf $(TARGET_DIR) $(HOST_DIR) $(BUILD)/boot.img
