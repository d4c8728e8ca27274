# Writes OUTPUT, the C++ source that holds the version and the git commit the build comes from
# ("unknown" outside a git checkout of SOURCE_DIR), and leaves it untouched when its text would
# not change, so an unchanged commit relinks nothing. Run with cmake -P at every build.
set(commit unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  # A source tree unpacked inside some other checkout must not take that checkout's commit.
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE status ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      set(commit ${head})
    endif()
  endif()
endif()
set(text "// Generated at build time by cmake/version_source.cmake. The declarations in the
// header give these constants external linkage.
#include \"app/version.h\"

namespace vessard {

const std::string_view programVersion = \"${VERSION}\";
const std::string_view buildCommit = \"${commit}\";

}  // namespace vessard
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
