# The loader's text handling: formatter, tokeniser, number readers, graphics items
# (no firmware needed), and the boot options against the fake firmware.
foreach(t format tokenizer number graphics)
  add_host_test(uefi_text_${t}_test SOURCES uefi_text_${t}_test.cpp LIBS host_uefi)
endforeach()
add_host_test(uefi_text_options_test SOURCES uefi_text_options_test.cpp LIBS host_uefi_fakes)
