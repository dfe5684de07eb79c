// Start-up in a data folder the process may not write into: it fails, and
// the log says why. Runs Start_Halvane_Server in a child process, as an
// unprivileged user when the tests run as root (root writes anywhere).
#include "host/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "persistence/free_base.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr uid_t kNobody = 65534;

// The exit status of a child that runs the start-up with `args`: 0 started,
// 1 failed, 3 could not give up root.
int StartInChild(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    ::_exit(Start_Halvane_Server(args) ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Startup, ReadOnlyDataFolderNamesTheCause) {
  struct Case {
    const char* what;
    bool existing_files;
  };
  for (const Case c : {Case{"first start", false}, Case{"existing files", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = dir.File("data");
    const std::string logs = dir.File("logs");
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(logs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 0777), 0);  // whatever the umask
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string ini = data + "/server.ini";
    const std::string db = data + "/server.db";
    if (c.existing_files) {
      WriteFile(ini, "[Main Config]\nTCPQueryPort=0\n");
      TFreeBase made;
      made.SetFileName(db);
      made.SetOpenFlag(TFBOpenFlag::CreateNotExists);
      made.SetActive(true);
      made.SetActive(false);
      ASSERT_EQ(made.LastError(), 0);
      ASSERT_EQ(::chmod(db.c_str(), 0644), 0);  // readable, so only the save fails
    }
    ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
    const std::string log_path = logs + "/server.log";

    EXPECT_EQ(StartInChild({"-INI=" + ini, "-DB=" + db, "-LOG=" + log_path}), 1);
    const std::string log = ReadFile(log_path);
    const std::string denied = std::strerror(EACCES);
    EXPECT_NE(log.find("Start_Halvane_Server: unable to open server db file : " + db),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Start_Halvane_Server: cannot create the temporary file \"" + db +
                       ".tmp\" in the folder \"" + data + "\": " + denied),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Start_Halvane_Server: unable to write " + ini +
                       ": cannot create the temporary file \"" + ini + ".tmp."),
              std::string::npos)
        << log;
    ::chmod(data.c_str(), 0755);
  }
}

}  // namespace
}  // namespace halvane
