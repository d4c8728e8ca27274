# The archive readers: the PAK directory, and the ZIP central directory with local headers,
# time records and name normalisation.
vessard_fuzzer(fuzz_pak
  SOURCES ${PROJECT_SOURCE_DIR}/src/catalog/pak/reader_fuzzer.cc
  LIBS vessard_archive)
vessard_fuzzer(fuzz_zip
  SOURCES ${PROJECT_SOURCE_DIR}/src/catalog/zip/central_directory_fuzzer.cc
  LIBS vessard_member_index)
