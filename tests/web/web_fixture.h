#pragma once
// The frame of the web tests: in-process virtual servers (TTestHost), a
// document root of test pages beside them, accounts, and the process
// settings a web interface is created with.

#include <cstdint>
#include <string>

#include "host/process_settings.h"
#include "host/startup.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace halvane::testing {

struct TWebFixture {
  TWebFixture();

  // Configures (key=value lines) and starts a server; fails the test when it
  // does not start.
  TServerObject* Server(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& lines = {});
  void Account(const std::string& server, const std::string& login, const std::string& password,
               uint16_t privileges);
  // Writes a file of the document root (folders are created).
  void Page(const std::string& relative, const std::string& content);
  std::string Docs() const { return base.Path() + "/httpdocs"; }
  TServiceContext Context() { return {settings, host.list, host.db, host.host}; }

  TTestHost host;
  TempDir base;  // httpdocs/ inside, and files "outside the root" beside it
  TProcessSettings settings;
};

}  // namespace halvane::testing
