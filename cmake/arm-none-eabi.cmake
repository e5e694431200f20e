# Toolchain for the image: bare-metal 32-bit ARM, ARM state, no FP/SIMD, position independent.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_READELF arm-none-eabi-readelf CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Flags shared by every target object.  The visibility header makes every symbol
# hidden, so that -fpie reaches even extern objects relative to the pc, without a GOT.
set(IMAGE_ARCH_FLAGS "-marm -march=armv7-a -mfloat-abi=soft -mgeneral-regs-only -mno-unaligned-access")
set(IMAGE_COMMON_FLAGS "${IMAGE_ARCH_FLAGS} -ffreestanding -fpie -fno-plt -fno-common -fno-stack-protector \
-ffunction-sections -fdata-sections -include ${CMAKE_CURRENT_LIST_DIR}/../common/hidden_visibility.h")

set(CMAKE_C_FLAGS_INIT "${IMAGE_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${IMAGE_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${IMAGE_ARCH_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -Wl,-pie -Wl,--no-dynamic-linker -Wl,--gc-sections -Wl,--build-id=none")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
