# Cache-method harness runs (label qemu): the methods on QEMU's models of real cores,
# and on a model core traced from HYP mode (every CP15 operation checked in order).
set(MH_BIN ${TARGET_BUILD_DIR}/methods_harness.bin)
set(MH_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/methods/check_methods.py)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

foreach(group rows lookup line methods map)
  add_test(NAME methods_trace_${group} COMMAND ${Python3_EXECUTABLE} ${MH_CHECK} ${MH_BIN} trace ${group})
  set_tests_properties(methods_trace_${group} PROPERTIES LABELS qemu TIMEOUT 30 REQUIRED_FILES ${MH_BIN})
endforeach()

# methods_real(NAME ROW SCTLR_ENABLED SCTLR_DISABLED map|none QEMU-ARGS...)
function(methods_real name row enabled disabled map)
  add_test(NAME methods_real_${name}
           COMMAND ${Python3_EXECUTABLE} ${MH_CHECK} ${MH_BIN} real ${row} ${enabled} ${disabled} ${map}
                   -- qemu-system-arm ${ARGN})
  set_tests_properties(methods_real_${name} PROPERTIES LABELS qemu TIMEOUT 30 REQUIRED_FILES ${MH_BIN})
endfunction()

set(PB -M versatilepb -audiodev none,id=snd0)
#            core         row  SCTLR after enable / disable   map   machine
methods_real(cortex_a15   18   00c5507d 00c55078  map   -M virt -cpu cortex-a15 -m 512)
methods_real(cortex_a7    18   00c5507d 00c55078  map   -M virt -cpu cortex-a7 -m 512)
methods_real(cortex_a9    18   00c5507d 00c55078  map   -M vexpress-a9 -m 256 -audiodev none,id=snd0)
methods_real(cortex_a8    18   00c5507d 00c55078  map   ${PB} -cpu cortex-a8)
methods_real(cortex_r5    18   0040503c 00405038  none  ${PB} -cpu cortex-r5)
methods_real(arm1176      18   0045507d 00455078  map   ${PB} -cpu arm1176)
methods_real(arm11mpcore  18   0040503d 00405038  map   ${PB} -cpu arm11mpcore)
methods_real(arm1136      17   0045507d 00455070  map   -M kzm)
methods_real(arm1136_r2   17   0045507d 00455070  map   ${PB} -cpu arm1136-r2)
methods_real(arm1026      16   0009507d 00095070  map   ${PB} -cpu arm1026)
methods_real(pxa255       15   0000507d 00005070  map   ${PB} -cpu pxa255)
methods_real(ti925t       14   0000507d 00005070  map   ${PB} -cpu ti925t)
methods_real(sa1100        8   0000507d 00005070  map   ${PB} -cpu sa1100)
methods_real(arm926        6   0009507d 00095070  map   ${PB} -cpu arm926)
# QEMU's ARM946 model keeps control bit 0 (protection unit on) at 0, so only the cache
# and write-buffer bits show here; the trace checks the value written.
methods_real(arm946        5   0000107c 00001070  none  ${PB} -cpu arm946)

# The Cortex-A15 model with the MIDR of another row, where the model accepts every
# operation of that row's methods: rows without methods change nothing.
set(A15 -M virt -m 512 -cpu)
methods_real(midr_row1     1   00c50078 00c50078  none  ${A15} cortex-a15,midr=0x41000000)
methods_real(midr_row2     2   00c50078 00c50078  none  ${A15} cortex-a15,midr=0x41007000)
methods_real(midr_row3     3   00c5507d 00c55070  map   ${A15} cortex-a15,midr=0x41807200)
methods_real(midr_row7     7   00c50078 00c50078  none  ${A15} cortex-a15,midr=0x00007000)
methods_real(midr_row13   13   00c5107d 00c51070  map   ${A15} cortex-a15,midr=0x66015261)
methods_real(midr_row17   17   00c5507d 00c55070  map   ${A15} cortex-a15,midr=0x0007b000)
methods_real(midr_row19   19   00c50078 00c50078  none  ${A15} cortex-a15,midr=0x00000000)
