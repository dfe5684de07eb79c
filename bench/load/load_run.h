#pragma once
// One load run: logins, the join storm, the voice phase, the report.

#include <cstdio>

#include "load_options.h"

namespace halvane {

// Prints the report on `out`; answers the exit status (0 when the run could
// be carried out, whatever its figures).
int RunLoad(const TLoadOptions& options, std::FILE* out);

}  // namespace halvane
