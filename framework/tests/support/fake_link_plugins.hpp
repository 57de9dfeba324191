// Scripted stand-ins for the deep-link and updater plug-ins.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/updater.hpp"

namespace velmor::testing {

// Counts calls to register_schemes() and fails them while registration_error is set. The count
// rises before the error is looked at, so a refused attempt is counted too.
class FakeDeepLinks final : public framework::DeepLinkPlugin {
 public:
  FakeDeepLinks() : DeepLinkPlugin({"velmor"}) {}
  Status register_schemes() override {
    ++registrations;
    if (registration_error) return fail(*registration_error);
    return {};
  }
  int registrations = 0;
  std::optional<std::string> registration_error;
};

// What the update endpoint offers and how each operation ends, with a record
// of what was asked. Shared by every updater the plug-in builds.
class FakeUpdaterPlugin final : public framework::UpdaterPlugin {
 public:
  // Each operation looks only at its own error field, and a field stays in force until script()
  // replaces the whole script. The setters return the script itself, so calls chain:
  // Script().offer("2.0").fail_download("x") lets check() report 2.0 and makes download() fail
  // with "x".
  struct Script {
    std::optional<std::string> build_error;
    std::optional<std::string> offered;  // the newer version, if any
    std::optional<std::string> check_error;
    std::optional<std::string> download_error;
    std::optional<std::string> install_error;

    Script& offer(std::string v) { return set(offered, std::move(v)); }
    Script& fail_build(std::string e) { return set(build_error, std::move(e)); }
    Script& fail_check(std::string e) { return set(check_error, std::move(e)); }
    Script& fail_download(std::string e) { return set(download_error, std::move(e)); }
    Script& fail_install(std::string e) { return set(install_error, std::move(e)); }

   private:
    Script& set(std::optional<std::string>& field, std::string value) {
      field = std::move(value);
      return *this;
    }
  };
  // Adds up over the plug-in's whole life, since script() doesn't reset it. Only endpoints is
  // overwritten, by each build().
  struct Record {
    std::vector<std::string> endpoints;
    int checks = 0;
    std::vector<std::string> downloads;
    std::vector<std::string> installs;
    int restarts = 0;
  };

  Result<std::unique_ptr<framework::Updater>> build(
      const std::vector<std::string>& endpoints) override {
    std::lock_guard g(m_);
    // Recorded before the scripted failure, so a test can see the endpoints of a build that
    // failed.
    record_.endpoints = endpoints;
    if (script_.build_error) return fail(*script_.build_error);
    // The updater keeps a reference to this plug-in, which must therefore outlive it.
    return std::unique_ptr<framework::Updater>(std::make_unique<Fake>(*this));
  }

  // Takes effect for updaters already built as well, because they read the plug-in's script at
  // each call.
  void script(Script s) {
    std::lock_guard g(m_);
    script_ = std::move(s);
  }
  Record record() {
    std::lock_guard g(m_);
    return record_;
  }

 private:
  class Fake final : public framework::Updater {
   public:
    explicit Fake(FakeUpdaterPlugin& plugin) : p_(plugin) {}
    // A scripted error wins over an offer. With neither, the result is a success holding an empty
    // optional, which means no update rather than a failure.
    Result<std::optional<framework::UpdateRecord>> check(std::stop_token) override {
      std::lock_guard g(p_.m_);
      ++p_.record_.checks;
      if (p_.script_.check_error) return fail(*p_.script_.check_error);
      if (!p_.script_.offered) return std::optional<framework::UpdateRecord>();
      framework::UpdateRecord r;
      r.version = *p_.script_.offered;
      return std::optional(r);
    }
    // Notes the version before failing, so failed downloads are listed too. The package only names
    // a path, such as /nonexistent/velmor-2.0 for version 2.0; nothing is written there.
    Result<std::shared_ptr<framework::VerifiedPackage>> download(
        const framework::UpdateRecord& update, std::stop_token) override {
      std::lock_guard g(p_.m_);
      p_.record_.downloads.push_back(update.version);
      if (p_.script_.download_error) return fail(*p_.script_.download_error);
      return std::make_shared<framework::VerifiedPackage>("/nonexistent/velmor-" + update.version);
    }
    Status install(const framework::UpdateRecord& update,
                   const framework::VerifiedPackage&) override {
      std::lock_guard g(p_.m_);
      p_.record_.installs.push_back(update.version);
      if (p_.script_.install_error) return fail(*p_.script_.install_error);
      return {};
    }
    // Only counts the request and returns, so the test process goes on running.
    Status restart() override {
      std::lock_guard g(p_.m_);
      ++p_.record_.restarts;
      return {};
    }

   private:
    FakeUpdaterPlugin& p_;
  };

  // Guards script_ and record_, for the plug-in and for its updaters alike. It isn't recursive, so
  // code that holds it must not call script(), record() or build().
  std::mutex m_;
  Script script_;
  Record record_;
};

}  // namespace velmor::testing
