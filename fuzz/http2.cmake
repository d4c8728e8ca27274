# The HTTP/2 session: client frames through nghttp2, the connection, its streams, the router and
# the writers, over the real TLS stream on an in-process socket pair.
vessard_fuzzer(fuzz_http2
  SOURCES ${PROJECT_SOURCE_DIR}/src/platform/http2/fuzzer.cc
  LIBS vessard_http2 vessard_fuzz_answers)
