# The "Range" field parser of the content server.
vessard_fuzzer(fuzz_range SOURCES range_fuzzer.cc LIBS vessard_byte_ranges)
