# The configuration decoder: YAML text in, a Config or its error message out, with the
# expression settings compiled.
vessard_fuzzer(fuzz_config
  SOURCES ${PROJECT_SOURCE_DIR}/src/config/config_fuzzer.cc
  LIBS vessard_config)
