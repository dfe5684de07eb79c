/*
 * Implements the account operations over the shared free-base tree. Each public function takes the
 * database lock, builds the account's node path from the server key and login name, and finds the
 * node through FindAccount. It then reads or writes the node's named values through the Value
 * helpers, which look up a child of the wanted type and, for writes only, append it when missing.
 * AddUser and WriteUser share WriteUserLocked, so a creation and the write after it happen under
 * one hold of the lock. Every exception thrown under the lock is caught, logged by Failed and
 * turned into aoFailed, null or the accounts read so far.
 */
#include "persistence/user_store.h"

#include <exception>
#include <string>

#include "logging/log.h"

namespace halvane {

namespace {

constexpr char kCategory[] = "USERS";

// "" when the login name cannot name an account node.
std::string AccountPath(std::string_view server_key, std::string_view login_name) {
  // A backslash is the path separator here, so a name holding one would add path components. For
  // server key "7" and login "bob" the path is "\Servers\7\Users\bob". The server key is not
  // checked and may itself hold separators.
  if (login_name.empty() || login_name.find('\\') != std::string_view::npos) return {};
  std::string path = "\\Servers\\";
  path.append(server_key).append("\\Users\\").append(login_name);
  return path;
}

// Logs the exception's message as the cause and turns it into aoFailed. Callers that return
// another type call it only for the log.
TAccountResult Failed(const std::exception& e) {
  LogCause(lmtError, lmdAll, kCategory, " Exception: Exception", e.what());
  return TAccountOutcome::aoFailed;
}

TFBContainer* FindAccount(TFreeBase& db, const std::string& path) REQUIRES(db.Mutex()) {
  // An empty path is AccountPath's refusal; it is answered as "no account" before any lookup.
  if (path.empty()) return nullptr;
  auto* node = static_cast<TFBContainer*>(db.FindEntry(path, TFBEntryType::Node));
  // Its values must fit the file's nesting limit, or no later save could
  // write the database (a server key made of very many components).
  size_t depth = 0;
  // Counts the parents above the node, not counting the top entry, which has none.
  // "\Servers\7\Users\bob" gives depth 4. A null node skips the loop and is returned as null.
  // Depth 64 is refused because the node's values would sit at depth 65.
  for (const TFBEntry* e = node; e && e->Parent(); e = e->Parent()) ++depth;
  if (depth >= kFBMaxDepth) throw EFreeBase("account nested too deep");
  return node;
}

// The values of one account node. The node is found once per operation; the
// user list, which may hold thousands of accounts, is not searched again for
// every value.
template <typename T>
T* Value(TFBContainer& account, std::string_view name, TFBEntryType type, bool create) {
  // Reads pass create false, so a read never adds a value: a missing one reads as empty or zero.
  // Writes append a fresh entry of the wanted type on first use.
  TFBEntry* entry = account.FindChild(name, type);
  if (!entry && create) entry = account.Append(TFBEntry::Make(type, name));
  return static_cast<T*>(entry);
}

std::string ReadString(TFBContainer& account, std::string_view name) {
  auto* entry = Value<TFBString>(account, name, TFBEntryType::String, false);
  return entry ? entry->Value() : std::string();
}
int32_t ReadInteger(TFBContainer& account, std::string_view name) {
  auto* entry = Value<TFBInteger>(account, name, TFBEntryType::Integer, false);
  return entry ? entry->Value() : 0;
}
double ReadFloat(TFBContainer& account, std::string_view name) {
  auto* entry = Value<TFBFloat>(account, name, TFBEntryType::Float, false);
  return entry ? entry->Value() : 0;
}
void WriteString(TFBContainer& account, std::string_view name, std::string_view value) {
  Value<TFBString>(account, name, TFBEntryType::String, true)->SetValue(value);
}
void WriteInteger(TFBContainer& account, std::string_view name, int32_t value) {
  Value<TFBInteger>(account, name, TFBEntryType::Integer, true)->SetValue(value);
}
void WriteFloat(TFBContainer& account, std::string_view name, double value) {
  Value<TFBFloat>(account, name, TFBEntryType::Float, true)->SetValue(value);
}

TClientObject ReadAccount(TFBContainer& node) {
  TClientObject account;
  account.LogInName = ReadString(node, "LogInName");
  account.LogInPassWord = ReadString(node, "LogInPassWord");
  account.NickName = ReadString(node, "NickName");
  account.RegisteredBy = ReadString(node, "RegisteredBy");
  // The stored values are 32-bit integers. The casts keep the low 16 bits of "Priviliges" and read
  // a negative "Logins" as a large unsigned count, e.g. -1 as 4294967295.
  account.PlayerPrivileges = static_cast<uint16_t>(ReadInteger(node, "Priviliges"));
  account.Logins = static_cast<uint32_t>(ReadInteger(node, "Logins"));
  account.LastChanged = ReadFloat(node, "LastChanged");
  account.Created = ReadFloat(node, "Created");
  return account;
}

// WriteUser() for a caller that holds the database lock.
TAccountResult WriteUserLocked(TFreeBase& db, const TClientObject& account,
                               std::string_view server_key) REQUIRES(db.Mutex()) {
  // The path is rebuilt from the record's LogInName, so AddUser and WriteUser reach the same node;
  // the stored LogInName then takes the record's spelling.
  TFBContainer* node = FindAccount(db, AccountPath(server_key, account.LogInName.str()));
  if (!node) return TAccountOutcome::aoNotFound;
  WriteString(*node, "LogInName", account.LogInName);
  WriteString(*node, "LogInPassWord", account.LogInPassWord);
  WriteString(*node, "NickName", account.NickName);
  WriteInteger(*node, "Priviliges", account.PlayerPrivileges);
  WriteString(*node, "RegisteredBy", account.RegisteredBy);
  WriteInteger(*node, "Logins", 0);
  const TDateTime now = db.Clock().WallDateTime();
  // A node with no "Created" value reads 0 here. That is how a node just made by AddUser gets its
  // creation time, while an existing account only moves LastChanged.
  if (ReadFloat(*node, "Created") == 0) {
    WriteFloat(*node, "Created", now);
  } else {
    WriteFloat(*node, "LastChanged", now);
  }
  // Acknowledged once in memory and queued: the writer thread puts it on
  // disk within a second, without this caller waiting for the disk.
  db.SaveSoonLocked(TFBChange::Account);
  return TAccountOutcome::aoDone;
}

}  // namespace

TAccountResult AddUser(TFreeBase& db, const TClientObject& account, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    const std::string path = AccountPath(server_key, account.LogInName.str());
    // Checked before FindAccount, so a refused name gives aoNotFound and never reaches CreateNode
    // with an empty path.
    if (path.empty()) return TAccountOutcome::aoNotFound;
    // The existence check, the creation and the write all run under the one lock taken above, so
    // two AddUser calls for one name cannot both create it.
    if (FindAccount(db, path)) return TAccountOutcome::aoExists;
    if (!db.CreateNode(path)) return TAccountOutcome::aoFailed;
    // WriteUserLocked looks up the node just created; having no values yet, it gets its Created
    // time there.
    return WriteUserLocked(db, account, server_key);
  } catch (const std::exception& e) {
    return Failed(e);
  }
}

TAccountResult WriteUser(TFreeBase& db, const TClientObject& account, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    // An EFreeBase from the nesting check in FindAccount lands in the catch below and comes back
    // as aoFailed.
    return WriteUserLocked(db, account, server_key);
  } catch (const std::exception& e) {
    return Failed(e);
  }
}

std::unique_ptr<TClientObject> GetUser(TFreeBase& db, std::string_view login_name,
                                       std::string_view server_key, bool count_login) {
  try {
    TFreeBaseLock lock(db);
    TFBContainer* node = FindAccount(db, AccountPath(server_key, login_name));
    if (!node) return nullptr;
    // The record is copied out before the counter is written, so it keeps the count as it was
    // read.
    auto account = std::make_unique<TClientObject>(ReadAccount(*node));
    if (count_login) {
      // Adds one to the count as read and cast, then stores it back as a 32-bit integer.
      WriteInteger(*node, "Logins", static_cast<int32_t>(account->Logins + 1));
      WriteFloat(*node, "LastChanged", db.Clock().WallDateTime());
    }
    return account;
  } catch (const std::exception& e) {
    // A failure and an absent account both come back as null; only the failure is logged.
    Failed(e);
    return nullptr;
  }
}

std::vector<TClientObject> ListUsers(TFreeBase& db, std::string_view server_key) {
  std::vector<TClientObject> accounts;
  try {
    TFreeBaseLock lock(db);
    // Only the user list node is looked up here, so no login name is involved and AccountPath is
    // not used.
    std::string path = "\\Servers\\";
    path.append(server_key).append("\\Users");
    auto* users = static_cast<TFBContainer*>(db.FindEntry(path, TFBEntryType::Node));
    if (!users) return accounts;
    for (TFBEntry* child = users->FirstChild(); child; child = child->Next()) {
      // Only Node children of the list are accounts; entries of other types directly under it are
      // skipped.
      if (child->EntryType() != TFBEntryType::Node) continue;
      accounts.push_back(ReadAccount(*static_cast<TFBContainer*>(child)));
    }
  } catch (const std::exception& e) {
    // After a failure, the accounts already read before it are still returned.
    Failed(e);
  }
  return accounts;
}

TAccountResult DeleteUser(TFreeBase& db, std::string_view login_name, std::string_view server_key) {
  try {
    TFreeBaseLock lock(db);
    TFBEntry* node = FindAccount(db, AccountPath(server_key, login_name));
    if (!node) return TAccountOutcome::aoNotFound;
    db.DeleteEntry(node);
    db.SaveSoonLocked(TFBChange::Account);  // a deleted account must not come back after a crash
    return TAccountOutcome::aoDone;
  } catch (const std::exception& e) {
    return Failed(e);
  }
}

}  // namespace halvane
