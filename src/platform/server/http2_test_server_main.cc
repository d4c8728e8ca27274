// Runs the HTTP/2 test server until killed: http2_test_server CERT KEY PORT [LOOPS].
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/server/http2_test_server.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CERT KEY PORT [LOOPS]\n", argv[0]);
    return 2;
  }
  vessard::http2::testing::TestServer server(argv[1], argv[2], std::stoi(argv[3]),
                                             argc > 4 ? std::stoi(argv[4]) : 1);
  std::printf("listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
