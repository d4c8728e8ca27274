// The program's version (the project's version in CMake) and the git commit it was built from
// ("unknown" when the source was not a git checkout). Both are defined in a source file the
// build generates anew whenever the commit changes.
#pragma once

#include <string_view>

namespace vessard {

extern const std::string_view programVersion;
extern const std::string_view buildCommit;

}  // namespace vessard
