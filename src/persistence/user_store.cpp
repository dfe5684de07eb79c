#include "persistence/user_store.h"

#include <exception>
#include <string>

#include "logging/log.h"

namespace halvane {

namespace {

constexpr char kCategory[] = "USERS";

// "" when the login name cannot name an account node.
std::string AccountPath(std::string_view server_key, std::string_view login_name) {
  if (login_name.empty() || login_name.find('\\') != std::string_view::npos) return {};
  std::string path = "\\Servers\\";
  path.append(server_key).append("\\Users\\").append(login_name);
  return path;
}

void LogFailure() {
  Log(lmtError, lmdAll, kCategory, " Exception: Exception");
}

TFBEntry* FindAccount(TFreeBase& db, const std::string& path) {
  if (path.empty()) return nullptr;
  return db.FindEntry(path, TFBEntryType::Node);
}

}  // namespace

bool AddUser(TFreeBase& db, const TClientObject& account, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    const std::string path = AccountPath(server_key, account.LogInName.str());
    if (path.empty() || FindAccount(db, path)) return false;
    if (!db.CreateNode(path)) return false;
    return WriteUser(db, account, server_key);
  } catch (...) {
    LogFailure();
    return false;
  }
}

bool WriteUser(TFreeBase& db, const TClientObject& account, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    const std::string path = AccountPath(server_key, account.LogInName.str());
    if (!FindAccount(db, path)) return false;
    const std::string key = path + "\\";
    db.WriteString(key + "LogInName", account.LogInName);
    db.WriteString(key + "LogInPassWord", account.LogInPassWord);
    db.WriteString(key + "NickName", account.NickName);
    db.WriteInteger(key + "Priviliges", account.PlayerPrivileges);
    db.WriteString(key + "RegisteredBy", account.RegisteredBy);
    db.WriteInteger(key + "Logins", 0);
    if (db.ReadFloat(key + "Created", 0) == 0) {
      db.WriteFloat(key + "Created", NowDateTime());
    } else {
      db.WriteFloat(key + "LastChanged", NowDateTime());
    }
    db.Save();
    return true;
  } catch (...) {
    LogFailure();
    return false;
  }
}

std::unique_ptr<TClientObject> GetUser(TFreeBase& db, std::string_view login_name,
                                       std::string_view server_key, bool count_login) {
  try {
    TFreeBaseLock lock(db);
    const std::string path = AccountPath(server_key, login_name);
    if (!FindAccount(db, path)) return nullptr;
    const std::string key = path + "\\";
    auto account = std::make_unique<TClientObject>();
    account->LogInName = db.ReadString(key + "LogInName", "");
    account->LogInPassWord = db.ReadString(key + "LogInPassWord", "");
    account->NickName = db.ReadString(key + "NickName", "");
    account->RegisteredBy = db.ReadString(key + "RegisteredBy", "");
    account->PlayerPrivileges = static_cast<uint16_t>(db.ReadInteger(key + "Priviliges", 0));
    account->Logins = static_cast<uint32_t>(db.ReadInteger(key + "Logins", 0));
    account->LastChanged = db.ReadFloat(key + "LastChanged", 0);
    account->Created = db.ReadFloat(key + "Created", 0);
    if (count_login) {
      db.WriteInteger(key + "Logins", static_cast<int32_t>(account->Logins + 1));
      db.WriteFloat(key + "LastChanged", NowDateTime());
    }
    return account;
  } catch (...) {
    LogFailure();
    return nullptr;
  }
}

bool DeleteUser(TFreeBase& db, std::string_view login_name, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    TFBEntry* node = FindAccount(db, AccountPath(server_key, login_name));
    if (!node) return false;
    db.DeleteEntry(node);
    return true;
  } catch (...) {
    LogFailure();
    return false;
  }
}

}  // namespace halvane
