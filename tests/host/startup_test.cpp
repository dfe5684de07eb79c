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

#include "client/voice_client.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "support/child_process.h"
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

// A disk without room, as the database's saves see it.
ssize_t NoRoom(int, const uint8_t*, size_t) {
  errno = ENOSPC;
  return -1;
}

// A restart while the data folder is full: the database loads and needs no
// write, so the server starts and serves voice. A change made then cannot
// reach the file: the stop keeps trying for its bounded time, then says so
// in the log, writes the newest state beside the database and fails.
TEST(Startup, FullDiskServesVoiceAndAFailedLastSaveFailsTheStop) {
  TempDir dir;
  const std::string db = dir.File("server.db");
  const std::string log_path = dir.File("server.log");
  const uint16_t udp = testing::FreeUdpPort();
  WriteFile(dir.File("server.ini"),
            "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\n"
            "[WebPost]\nPostURL=\n[Servers]\n0=server_cfg F\n[server_cfg F]\nServerUDPPort=" +
                std::to_string(udp) + "\n");
  {
    TFreeBase made;  // as an earlier run left it
    made.SetFileName(db);
    made.SetOpenFlag(TFBOpenFlag::CreateNotExists);
    made.SetActive(true);
    made.SetRootName("Halvane db");
    made.SetActive(false);
    ASSERT_EQ(made.LastError(), 0);
  }
  const std::string before = ReadFile(db);

  // Exit status: 0 stopped cleanly, 2 the last save failed, 10+ a step failed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetDatabaseWriteFunction(NoRoom);
    if (!Start_Halvane_Server({"-INI=" + dir.File("server.ini"), "-DB=" + db, "-LOG=" + log_path}))
      ::_exit(10);
    {
      TVoiceClient player;
      if (!player.Open("127.0.0.1", udp, "127.0.0.1")) ::_exit(11);
      TClientLogin login;
      login.NickName = "talker";
      std::optional<TLoginAnswer> answer = player.Login(login);
      if (!answer || answer->Result != 1) ::_exit(12);
    }
    TClientObject account;
    account.LogInName = "newcomer";
    account.LogInPassWord = "pw";
    if (!AddUser(*Database(), account, "server_cfg F")) ::_exit(13);
    ::_exit(Stop_Halvane_Server(std::chrono::milliseconds(300)) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);

  const std::string log = ReadFile(log_path);
  EXPECT_NE(log.find("Stop_Halvane_Server: database file \"" + db +
                     "\" not saved within 0.3 s: cannot write the temporary file \"" + db +
                     ".tmp\": " + std::strerror(ENOSPC) +
                     "; 1 account and 0 channel changes are not in it; the newest state is in \"" +
                     db + ".unsaved\""),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadFile(db), before);  // a failed save leaves the file as it was
  TFreeBase copy;
  copy.SetFileName(db + ".unsaved");
  copy.SetOpenFlag(TFBOpenFlag::ReadOnly);
  copy.SetActive(true);
  ASSERT_EQ(copy.LastError(), 0);
  EXPECT_NE(GetUser(copy, "newcomer", "server_cfg F", false), nullptr);
}

}  // namespace
}  // namespace halvane
