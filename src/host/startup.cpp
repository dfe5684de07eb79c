#include "host/startup.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/file_replacement.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/log.h"
#include "persistence/free_base.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "transport/receive_pool.h"

namespace halvane {

namespace {

constexpr const char* kDefaultServer = "server_cfg Default";
constexpr const char* kRootName = "Halvane db";
constexpr std::chrono::milliseconds kFinalSaveRetry{500};

// The process-wide objects; touched by the main thread only during start-up
// and shutdown, read by the others in between.
struct TProcessState {
  TProcessSettings Settings;
  std::unique_ptr<TFreeBase> Database;
  std::unique_ptr<TReceivePool> ReceivePool;
  std::unique_ptr<TServerList> Servers;
  THostContext Host;
  TServiceFactories Factories;
  std::unique_ptr<TProcessService> Web;
  std::unique_ptr<TProcessService> Query;
  std::unique_ptr<TProcessService> Post;
  std::unique_ptr<TProcessService> Metrics;
  TFBWriteFunction DatabaseWrite;  // empty: ::write
};

TProcessState& State() {
  static TProcessState state;
  return state;
}

void ReadSettings(TIniFile& ini, TProcessSettings& s) {
  s.HTTPServerPort = ini.ReadInteger("Main Config", "HTTPServer Port", s.HTTPServerPort);
  s.HTTPServerEnabled = ini.ReadBool("Main Config", "HTTPServer Enabled", s.HTTPServerEnabled);
  s.HTTPServerCertFile =
      Trim(ini.ReadString("Main Config", "HTTPServer CertFile", s.HTTPServerCertFile));
  s.HTTPServerKeyFile =
      Trim(ini.ReadString("Main Config", "HTTPServer KeyFile", s.HTTPServerKeyFile));
  s.ExternalIPDectection =
      ini.ReadBool("Main Config", "ExternalIPDectection", s.ExternalIPDectection);
  s.DateTimeFormat = ini.ReadString("Main Config", "DateTimeFormat", s.DateTimeFormat);
  s.TCPQueryPort = ini.ReadInteger("Main Config", "TCPQueryPort", s.TCPQueryPort);
  s.BoundToIp = Trim(ini.ReadString("Main Config", "BoundToIp", s.BoundToIp));
  s.MetricsPort = ini.ReadInteger("Main Config", "MetricsPort", s.MetricsPort);
  s.MetricsBoundToIp = Trim(ini.ReadString("Main Config", "MetricsBoundToIp", s.MetricsBoundToIp));
  s.AdminEmail = CutTo(Trim(ini.ReadString("WebPost", "AdminEmail", s.AdminEmail)), 255);
  s.ISPLinkURL = CutTo(Trim(ini.ReadString("WebPost", "ISPLinkURL", s.ISPLinkURL)), 255);
  s.ISPName = CutTo(Trim(ini.ReadString("WebPost", "ISPName", s.ISPName)), 29);
  s.ISPCountry = CutTo(Trim(ini.ReadString("WebPost", "ISPCountry", s.ISPCountry)), 29);
  s.PostURL = CutTo(Trim(ini.ReadString("WebPost", "PostURL", s.PostURL)), 255);
}

void WriteSettings(TIniFile& ini, const TProcessSettings& s) {
  ini.WriteBool("Main Config", "ExternalIPDectection", s.ExternalIPDectection);
  ini.WriteInteger("Main Config", "HTTPServer Port", s.HTTPServerPort);
  ini.WriteBool("Main Config", "HTTPServer Enabled", s.HTTPServerEnabled);
  ini.WriteString("Main Config", "HTTPServer CertFile", s.HTTPServerCertFile);
  ini.WriteString("Main Config", "HTTPServer KeyFile", s.HTTPServerKeyFile);
  ini.WriteString("Main Config", "DateTimeFormat", s.DateTimeFormat);
  ini.WriteInteger("Main Config", "TCPQueryPort", s.TCPQueryPort);
  ini.WriteString("Main Config", "BoundToIp", s.BoundToIp);
  ini.WriteInteger("Main Config", "MetricsPort", s.MetricsPort);
  ini.WriteString("Main Config", "MetricsBoundToIp", s.MetricsBoundToIp);
  ini.WriteString("WebPost", "AdminEmail", s.AdminEmail);
  ini.WriteString("WebPost", "ISPLinkURL", s.ISPLinkURL);
  ini.WriteString("WebPost", "ISPName", s.ISPName);
  ini.WriteString("WebPost", "ISPCountry", s.ISPCountry);
  ini.WriteString("WebPost", "PostURL", s.PostURL);
}

// A failed write of server.ini does not stop the start (the settings in
// memory are whole), but the operator learns why the file did not change.
void FlushConfig(TIniFile& ini) {
  if (!ini.Flush()) {
    LogFmt(lmtWarning, lmdImportant, "SERVER", "Start_Halvane_Server: unable to write %1: %2",
           {ini.FileName(), ini.FlushError()});
  }
}

void CreateDefaultAdministrator(TFreeBase& db) {
  TClientObject admin;
  admin.LogInName = "admin";
  admin.NickName = "admin";
  admin.PlayerPrivileges = kServerAdmin | kSuperServerAdmin;
  admin.RegisteredBy = "Server";
  // 16 characters of 36: 82 bits, beyond guessing even at the full speed
  // of the login port.
  admin.LogInPassWord = RandomString(kAdministratorPasswordLength);
  AddUser(db, admin, kDefaultServer);
  Log(lmtWarning, lmdInfo, "SERVER", "Default Administrator account created");
  LogFmt(lmtWarning, lmdInfo, "SERVER", "LoginName: admin LoginPw: %1",
         {admin.LogInPassWord.str()});
}

// A file system without room: the process may write there, and will again
// once space comes back.
bool NoRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// Where the newest state goes when the database file cannot take it at the
// stop, in the order tried: beside the database, then the temporary folder,
// then memory-backed /dev/shm (which survives the process, not a reboot).
std::vector<std::string> CopyPlaces(const std::string& database_path) {
  std::string name = database_path.substr(database_path.find_last_of('/') + 1);
  const std::string suffix = ".unsaved-" + std::to_string(::getpid());
  const char* tmp = std::getenv("TMPDIR");
  const std::string tmp_folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return {database_path + ".unsaved", tmp_folder + "/" + name + suffix,
          "/dev/shm/" + name + suffix};
}

// The error line of a last save that failed; also on stderr, since the log
// may sit on the same full disk.
void ReportUnsavedDatabase(const std::string& path, std::chrono::milliseconds wait,
                           const TFBFinalSave& last) {
  std::string where = last.CopyPath.empty() ? "no copy could be written: " + last.CopyFailures
                                            : "the newest state is in \"" + last.CopyPath + "\"";
  const std::string line = FormatLogMessage(
      "Stop_Halvane_Server: database file \"%1\" not saved within %2 s: %3; %4 account and %5 "
      "channel changes are not in it; %6",
      {path, std::to_string(wait.count() / 1000) + "." + std::to_string(wait.count() % 1000 / 100),
       last.Cause, last.Unsaved.Accounts, last.Unsaved.Channels, where});
  Log(lmtError, lmdAll, "SERVER", line);
  std::fprintf(stderr, "halvane-server: %s\n", line.c_str());
}

}  // namespace

void SetDatabaseWriteFunction(TFBWriteFunction write) {
  State().DatabaseWrite = std::move(write);
}

const TProcessSettings& ProcessSettings() {
  return State().Settings;
}
TFreeBase* Database() {
  return State().Database.get();
}
TServerList* ServerList() {
  return State().Servers.get();
}
THostContext& HostContext() {
  return State().Host;
}
void SetServiceFactories(TServiceFactories factories) {
  State().Factories = std::move(factories);
}
const TProcessService* WebInterface() {
  return State().Web.get();
}
const TProcessService* TCPQuery() {
  return State().Query.get();
}
const TProcessService* WebPost() {
  return State().Post.get();
}
const TProcessService* Metrics() {
  return State().Metrics.get();
}

bool Start_Halvane_Server(const std::vector<std::string>& args) {
  TProcessState& state = State();
  TProcessSettings& s = state.Settings;
  s = TProcessSettings{};
  ParseCommandLine(args, s);
  if (s.DatabasePath.empty()) s.DatabasePath = DefaultPath("server.db");
  if (s.ConfigPath.empty()) s.ConfigPath = DefaultPath("server.ini");
  if (s.LogPath.empty()) s.LogPath = DefaultPath("server.log");
  if (!LogObjectExists()) CreateLogObject(s.ConfigPath, "Debug", s.LogPath);
  Log(lmtAll, lmdInfo, "server", "Server startup initialized");

  state.Database.reset();
  state.Metrics.reset();
  state.Web.reset();
  state.Post.reset();
  state.Query.reset();
  std::unique_ptr<TIniFile> ini = TIniFile::Open(s.ConfigPath);
  if (!ini) {
    LogFmt(lmtError, lmdAll, "SERVER",
           "Start_Halvane_Server: unable to open server config file: %1 ", {s.ConfigPath});
    return false;
  }
  try {
    ReadSettings(*ini, s);
  } catch (const std::exception& e) {
    LogCause(lmtError, lmdAll, "SERVER", "Start_Halvane_Server: error in config file", e.what());
    return false;
  }
  WriteSettings(*ini, s);
  FlushConfig(*ini);

  auto db = std::make_unique<TFreeBase>();
  db->SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db->SetFileName(s.DatabasePath);
  if (state.DatabaseWrite) db->SetWriteFunction(state.DatabaseWrite);
  auto cannot_open = [&](const std::string& cause) {
    LogFmt(lmtError, lmdImportant, "SERVER",
           "Start_Halvane_Server: unable to open server db file : %1", {s.DatabasePath});
    // What the operator has to fix, most often a folder the process may not
    // write its temporary file into.
    LogFmt(lmtError, lmdImportant, "SERVER", "Start_Halvane_Server: %1", {cause});
    return false;
  };
  // Every save needs the temporary file beside the database: a folder that
  // refuses it is a setting to fix before serving. A full disk is not: voice
  // needs no disk, and the writer saves once there is room again.
  std::string no_room;
  {
    TFileReplacement probe(s.DatabasePath, s.DatabasePath + ".tmp", 0600);
    if (!probe.Open()) {
      if (!NoRoom(probe.ErrorNumber())) return cannot_open(probe.Error());
      no_room = probe.Error();
    }
  }
  db->SetActive(true);
  bool unsaved = false;
  if (!db->Active() && db->LastError() == kFBCreateFailed) {
    // The folder takes the file but not its bytes: the new database waits in
    // memory for room.
    no_room = db->FailureCause();
    db->SetOpenFlag(TFBOpenFlag::ReadWrite);
    db->SetActive(true);
    unsaved = true;
  }
  if (!db->Active()) return cannot_open(db->FailureCause());
  if (db->RootName() != kRootName) {
    db->SetRootName(kRootName);
    unsaved = true;
  }
  state.Database = std::move(db);
  // From here on changes reach the file through the writer thread, within a
  // second, and no thread that changes the database waits for the disk. A
  // database loaded as it is needs no write at all.
  state.Database->StartBackgroundSaves();
  if (unsaved) state.Database->SaveSoon();
  if (!no_room.empty()) {
    LogFmt(lmtWarning, lmdImportant, "SERVER",
           "Start_Halvane_Server: no room for the database file %1, serving without saving until "
           "there is: %2",
           {s.DatabasePath, no_room});
  }

  // A handful of threads receive for every virtual server, so that an idle
  // server costs no receive thread of its own; without them (the system
  // refused a thread or a descriptor) each server receives on its own.
  try {
    state.ReceivePool = std::make_unique<TReceivePool>(TReceivePool::DefaultLanes());
  } catch (const std::exception& e) {
    LogFmt(lmtWarning, lmdImportant, "SERVER",
           "Start_Halvane_Server: no shared receive threads, each server receives on its own: %1",
           {e.what()});
  }
  state.Host.ReceivePool = state.ReceivePool.get();

  state.Servers = std::make_unique<TServerList>();
  state.Host.Database = state.Database.get();
  state.Host.ConfigPath = s.ConfigPath;
  state.Host.BoundToIp = s.BoundToIp;

  int index = 0;
  for (;; ++index) {
    std::string name = ini->ReadString("Servers", std::to_string(index), "");
    if (name.empty()) break;
    if (!state.Servers->StartNewServer(std::make_unique<TServerObject>(state.Host), name, -1,
                                       ini.get())) {
      state.Servers->NoteNotRunning(name);
    }
  }
  if (index == 0) {
    if (!state.Servers->StartNewServer(std::make_unique<TServerObject>(state.Host), kDefaultServer,
                                       -1, ini.get())) {
      state.Servers->NoteNotRunning(kDefaultServer);
    }
    ini->WriteString("Servers", "0", kDefaultServer);
    Log(lmtWarning, lmdInfo, "SERVER", "Default Server created");
    CreateDefaultAdministrator(*state.Database);
    // On disk before the server is announced: the section now names the
    // server, so a later start would not make the administrator again.
    state.Database->Save();
    FlushConfig(*ini);
  }

  const TServiceContext context{s, *state.Servers, *state.Database, state.Host};
  if (s.HTTPServerEnabled && state.Factories.WebInterface) {
    state.Web = state.Factories.WebInterface(context);
    if (!state.Web) {
      Log(lmtWarning, lmdImportant, "SERVER", "Start_Halvane_Server: cant initialise WebInterface");
      s.HTTPServerEnabled = false;  // in memory only: the file keeps its value
    }
  }
  if (s.TCPQueryPort > 0 && state.Factories.TCPQuery)
    state.Query = state.Factories.TCPQuery(context);
  if (!Trim(s.PostURL).empty() && state.Factories.WebPost) {
    state.Post = state.Factories.WebPost(context);
  }
  // Last: it reads every other service.
  if (s.MetricsPort > 0 && state.Factories.Metrics)
    state.Metrics = state.Factories.Metrics(context);
  FlushConfig(*ini);
  ini.reset();
#ifdef __GLIBC__
  // Start-up read and wrote the whole server.ini, thousands of sections on a
  // big host: give the pages that garbage left free back to the system.
  malloc_trim(0);
#endif
  Log(lmtAll, lmdInfo, "server", "Server startup finished");
  return true;
}

bool Stop_Halvane_Server(std::chrono::milliseconds final_save_wait) {
  TProcessState& state = State();
  bool saved = true;
  Log(lmtAll, lmdInfo, "server", "Server shutdown initialized");
  // The monitoring endpoint reads every other service and server: it ends
  // before any of them.
  state.Metrics.reset();
  // The query port goes first: a command in progress may use the servers and
  // the database, or add a server, and none of that may happen once they are
  // being released.
  state.Query.reset();
  // Stopping the servers joins their threads, all within one deadline; a
  // thread that is still running then keeps its server and the database
  // allocated until the process ends, rather than have them freed under it.
  const bool ended =
      !state.Servers ||
      state.Servers->StopServer("", std::chrono::steady_clock::now() + TServerObject::kStopWait);
  if (state.Database) {
    // The writer writes what is pending and ends; then the last image is
    // written here, with everything the stopped servers stored.
    const std::string path = state.Database->FileName();
    const TFBFinalSave last =
        state.Database->SaveBeforeStop(final_save_wait, kFinalSaveRetry, CopyPlaces(path));
    if (!last.Saved) {
      saved = false;
      ReportUnsavedDatabase(path, final_save_wait, last);
    }
    if (ended) {
      state.Database->SetActive(false);
      state.Database.reset();
    } else {
      (void)state.Database.release();
    }
  }
  // The other services go after the servers and before the list they reach.
  state.Web.reset();
  state.Post.reset();
  state.Servers.reset();
  // A server left running at the deadline may still receive through it.
  if (ended) {
    state.ReceivePool.reset();
  } else {
    (void)state.ReceivePool.release();
  }
  state.Host = THostContext{};
  Log(lmtAll, lmdInfo, "server", "Server shutdown finished");
  ReleaseLogObject();
  return saved;
}

}  // namespace halvane
