// The ceiling for the large-file rows: a bare loop that answers every request on a connection
// with one file, its header in one send and its body by sendfile(2), one connection at a time.
// It sends the way the fastest peer was seen to under strace: TCP_NODELAY, a non-blocking
// socket, and one sendfile of at most 256 KiB after each epoll wait. (A Python loop of the same
// shape reached about 80% of this; one blocking sendfile of the whole file was no faster.)
//
// Usage: sendfile_server PORT FILE   (listens on 127.0.0.1 until it is ended by its PID)
// Built by bench/run.py with the system's C compiler; not part of the project's build.
#define _GNU_SOURCE  // memmem
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kChunk = 256 * 1024 };

static int readRequest(int conn, char* buf, size_t cap, size_t* used) {
  for (;;) {
    char* end = memmem(buf, *used, "\r\n\r\n", 4);
    if (end) {
      size_t consumed = (size_t)(end - buf) + 4;
      memmove(buf, buf + consumed, *used - consumed);
      *used -= consumed;
      return 0;
    }
    if (*used == cap) return -1;
    ssize_t n = recv(conn, buf + *used, cap - *used, 0);
    if (n <= 0) return -1;
    *used += (size_t)n;
  }
}

static int sendBody(int conn, int ep, int fd, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    struct epoll_event ev;
    if (epoll_wait(ep, &ev, 1, -1) < 0 && errno != EINTR) return -1;
    off_t left = size - offset;
    ssize_t n = sendfile(conn, fd, &offset, left < kChunk ? (size_t)left : kChunk);
    if (n < 0 && errno != EAGAIN) return -1;
    if (n == 0) return -1;
  }
  return 0;
}

static void serve(int conn, int fd, off_t size) {
  int one = 1;
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLOUT};
  epoll_ctl(ep, EPOLL_CTL_ADD, conn, &ev);
  char header[256], buf[65536];
  int len = snprintf(header, sizeof header,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: %lld\r\n\r\n",
                     (long long)size);
  size_t used = 0;
  while (readRequest(conn, buf, sizeof buf, &used) == 0) {
    if (send(conn, header, (size_t)len, 0) != len) break;
    fcntl(conn, F_SETFL, O_NONBLOCK);
    if (sendBody(conn, ep, fd, size) != 0) break;
    fcntl(conn, F_SETFL, 0);
  }
  close(ep);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
    return 2;
  }
  int fd = open(argv[2], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[2]);
    return 1;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[1]))};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 16) != 0) {
    perror("listen");
    return 1;
  }
  for (;;) {
    int conn = accept(listener, NULL, NULL);
    if (conn < 0) continue;
    serve(conn, fd, st.st_size);
    close(conn);
  }
}
