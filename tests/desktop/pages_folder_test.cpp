// Which pages the web administration serves: the working directory's own,
// else those an install shipped beside the executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/web_services.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

// PagesFolder takes the working directory's httpdocs when it exists. Otherwise, for an executable
// in a bin or sbin folder, it takes share/halvane-server/httpdocs beside that folder if that
// exists. Failing both, it falls back to the working directory's httpdocs even though that folder
// is missing.
TEST(PagesFolder, OwnPagesFirstThenTheShippedOnes) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const std::string work = dir.File("work");
  const std::string bare = dir.File("bare");
  const std::string shipped = dir.File("usr/share/halvane-server/httpdocs");
  fs::create_directories(work + "/httpdocs");
  fs::create_directories(bare);
  fs::create_directories(shipped);
  fs::create_directories(dir.File("usr/sbin"));
  fs::create_directories(dir.File("opt/bin"));
  // The executables are never created, and usr/bin does not even exist, so only the executable's
  // path is used.
  const struct {
    const char* name;
    std::string working_dir;
    std::string executable;
    std::string expected;
  } cases[] = {
      {"own pages win", work, dir.File("usr/sbin/halvane-server"), work + "/httpdocs"},
      {"shipped beside sbin", bare, dir.File("usr/sbin/halvane-server"), shipped},
      {"shipped beside bin", bare, dir.File("usr/bin/halvane-server"), shipped},
      {"none shipped", bare, dir.File("opt/bin/halvane-server"), bare + "/httpdocs"},
      {"executable unknown", bare, "", bare + "/httpdocs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PagesFolder(c.working_dir, c.executable), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace halvane
