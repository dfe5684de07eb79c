#pragma once
// Writes a server.db that holds `count` accounts of the default server
// ("user0" .. "user<count-1>", the layout of the account store), for a
// server started on it afterwards. Answers false when the file could not be
// written.

#include <string>

namespace halvane {

bool WriteAccountDatabase(const std::string& path, int count);

}  // namespace halvane
