# The PROXY protocol header and the network parser.
vessard_fuzzer(fuzz_proxy_header
  SOURCES ${PROJECT_SOURCE_DIR}/src/platform/net/proxy_header_fuzzer.cc
  LIBS vessard_net)
