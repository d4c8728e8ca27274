# The HTTP/1.x request path: session, parser, router and writer over an in-memory stream.
vessard_fuzzer(fuzz_http1
  SOURCES ${PROJECT_SOURCE_DIR}/src/platform/http1/fuzzer.cc
          ${PROJECT_SOURCE_DIR}/src/platform/http1/test_stream_transport.cc
  LIBS vessard_http1 vessard_fuzz_answers)
