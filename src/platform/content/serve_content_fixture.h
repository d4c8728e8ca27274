// The fixture shared by the content server's tests: a temporary directory of files, both
// writer kinds, a way to serve a file as the request handler does, and field checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/content/serve_content.h"
#include "tests/support/recording_writer.h"
#include "tests/support/temp_files.h"

namespace vessard::content::contenttest {

using testing::RecordingFileSpanWriter;
using testing::RecordingWriter;
using testing::TempDir;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* configuredType = "application/x-test";
inline constexpr const char* absent = "<absent>";

// Both writer kinds: the plain one (read and Write) and the one offering file spans.
enum class Kind { plain, spans };
inline constexpr Kind kinds[] = {Kind::plain, Kind::spans};
inline const char* kindName(Kind k) {
  return k == Kind::plain ? "plain writer" : "file span writer";
}

inline std::unique_ptr<RecordingWriter> makeWriter(Kind k) {
  return testing::makeRecordingWriter(k == Kind::spans);
}

class ServeContentTest : public ::testing::Test {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    return dir.write(name, content);
  }

  File openFile(const std::string& path) {
    auto [f, err] = File::open(path);
    EXPECT_FALSE(err) << err.text();
    return std::move(f);
  }

  // Serves path to a request with the given method and fields through w, the way the request
  // handler does: the configured type set first.
  void serve(RecordingWriter& w, const std::string& path, const std::string& method,
             const Fields& fields) {
    File f = openFile(path);
    http::Request r = testing::makeRequest(method, "/file");
    for (const auto& [name, value] : fields) r.header.add(name, value);
    w.Header().set("Content-Type", configuredType);
    testing::runToCompletion(serveContent(w, r, f));
  }

  TempDir dir;
};

// Checks that each wanted field was sent with that value, or not at all for `absent`.
inline void expectFields(const RecordingWriter& w, const Fields& want) {
  ASSERT_TRUE(w.sentFields.has_value());
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    if (value == absent) {
      EXPECT_FALSE(w.sentFields->has(name)) << w.sentFields->get(name);
    } else {
      EXPECT_TRUE(w.sentFields->has(name));
      EXPECT_EQ(w.sentFields->get(name), value);
    }
  }
}

// A writer that changes the file the moment the status is fixed, after the size was taken.
template <class Base>
class ChangingWriter : public Base {
 public:
  explicit ChangingWriter(std::function<void()> change) : change(std::move(change)) {}
  void WriteHeader(int code) override {
    change();
    Base::WriteHeader(code);
  }

 private:
  std::function<void()> change;
};

inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace vessard::content::contenttest
