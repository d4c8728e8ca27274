// The bytes an HTTP/2 connection sends with one TLS write: frames appended in order, and room
// at the end that a DATA frame's payload is read into straight from a file, without being zeroed
// or copied first.
//
// The storage is taken when first needed and given back by release(), to a few spares that
// each thread keeps (so a connection going quiet and busy again does not go back to the
// allocator every time); a released batch holds no memory. One batch, one thread.
#pragma once

#include <cstddef>
#include <memory>

namespace vessard::http2 {

class OutputBatch {
 public:
  OutputBatch() = default;
  ~OutputBatch() { release(); }
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  const char* data() const { return bytes.get(); }
  char* data() { return bytes.get(); }
  std::size_t size() const { return used; }
  bool empty() const { return used == 0; }
  std::size_t capacity() const { return room; }

  // At least n bytes of storage, keeping the contents.
  void reserve(std::size_t n);
  void append(const char* from, std::size_t n);
  // n more bytes at the end, their contents undefined: returns where they start.
  char* extend(std::size_t n);
  // Drops the bytes from size on (size <= size()).
  void shrink(std::size_t size) { used = size; }
  void clear() { used = 0; }
  // Gives the storage back; the batch is empty and holds none.
  void release();

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t used = 0;
  std::size_t room = 0;
};

}  // namespace vessard::http2
