// Scripted stand-ins for the platform plug-ins, for unit tests: they record
// what the program asked and answer what the test set.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/autostart.hpp"
#include "framework/plugins/clipboard.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/notification.hpp"
#include "framework/plugins/tray.hpp"

namespace velmor::testing {

// One tray icon: what was set last, and how often each part was set.
class FakeTrayIcon final : public framework::TrayIcon {
 public:
  // The counters tell a repeated set from none: setting the same title twice leaves the title as
  // it was but makes title_sets 2.
  struct Shown {
    bool visible = true;
    framework::TrayMenu menu;
    framework::TrayPicture picture;
    std::string title;
    int visibility_sets = 0, menu_sets = 0, picture_sets = 0, title_sets = 0;
  };

  // Fills the fields directly instead of through the setters, so the initial menu and picture show
  // up in shown() while their counters are still 0.
  explicit FakeTrayIcon(framework::TrayOptions options) : options_(std::move(options)) {
    shown_.menu = options_.menu;
    shown_.picture = options_.picture;
  }

  void set_visible(bool visible) override {
    std::lock_guard g(m_);
    shown_.visible = visible;
    ++shown_.visibility_sets;
  }
  void set_menu(framework::TrayMenu menu) override {
    std::lock_guard g(m_);
    shown_.menu = std::move(menu);
    ++shown_.menu_sets;
  }
  void set_picture(framework::TrayPicture picture) override {
    std::lock_guard g(m_);
    shown_.picture = std::move(picture);
    ++shown_.picture_sets;
  }
  void set_title(std::string title) override {
    std::lock_guard g(m_);
    shown_.title = std::move(title);
    ++shown_.title_sets;
  }

  // Returns a copy made under the lock, so its values and counters belong together even if another
  // thread sets something right after.
  Shown shown() const {
    std::lock_guard g(m_);
    return shown_;
  }
  const framework::TrayOptions& options() const { return options_; }
  // The user chose a menu item.
  void choose(framework::AppHandle app, const std::string& id) const { options_.on_menu(app, id); }

 private:
  // Not changed after construction, so it is read without m_ and keeps the first menu even after
  // set_menu(). A chosen item's handler runs with no lock held, so it may call this icon's setters
  // without deadlock.
  framework::TrayOptions options_;
  mutable std::mutex m_;
  Shown shown_;
};

class FakeTray final : public framework::TrayPlugin {
 public:
  // The scripted failure comes first, then the check for a duplicate: a second create with the id
  // "main" fails with "taken" and leaves the first icon in place.
  Result<std::shared_ptr<framework::TrayIcon>> create(framework::AppHandle,
                                                      framework::TrayOptions options) override {
    std::lock_guard g(m_);
    if (fail_create) return fail(*fail_create);
    if (icons_.count(options.id)) return fail("taken");
    auto icon = std::make_shared<FakeTrayIcon>(options);
    // The map shares ownership, so the icon can still be inspected after the program dropped its
    // pointer, and its id stays taken as long as this plug-in lives.
    icons_[options.id] = icon;
    return std::shared_ptr<framework::TrayIcon>(icon);
  }
  std::shared_ptr<framework::TrayIcon> tray_by_id(const std::string& id) const override {
    return icon(id);
  }
  // Gives the fake's own type, so a test can call shown() and choose(); an unknown id gives null.
  std::shared_ptr<FakeTrayIcon> icon(const std::string& id) const {
    std::lock_guard g(m_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
  }

  std::optional<std::string> fail_create;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<FakeTrayIcon>> icons_;
};

class FakeGlobalShortcuts final : public framework::GlobalShortcutPlugin {
 public:
  // A shortcut found in taken_by_others is refused and not recorded. Earlier registrations aren't
  // compared, so registering the same one twice succeeds and lists it twice.
  Status register_shortcut(framework::AppHandle, const framework::Shortcut& s) override {
    std::lock_guard g(m_);
    for (const auto& taken : taken_by_others) {
      if (taken == s) return fail("the shortcut is already taken by another program");
    }
    registered.push_back(s);
    return {};
  }
  std::vector<framework::Shortcut> taken_by_others;
  std::vector<framework::Shortcut> registered;

 private:
  std::mutex m_;
};

class FakeAutostart final : public framework::AutostartPlugin {
 public:
  // While query_error is set the caller gets that error and never the state, whatever enabled
  // holds.
  Result<bool> is_enabled() const override {
    std::lock_guard g(m_);
    if (query_error) return fail(*query_error);
    return enabled;
  }
  Status enable() override { return change(true); }
  Status disable() override { return change(false); }

  // Public like the fields it guards, so a test can hold it while it reads or sets them; mutable
  // because is_enabled() is const.
  mutable std::mutex m_;
  bool enabled = false;
  std::optional<std::string> query_error;
  std::optional<std::string> switch_error;
  int switches = 0;

 private:
  // Counts every attempt, also one that fails or changes nothing. A failure leaves enabled as it
  // was: from off, a failed enable() gives switches 1 and enabled false.
  Status change(bool on) {
    std::lock_guard g(m_);
    ++switches;
    if (switch_error) return fail(*switch_error);
    enabled = on;
    return {};
  }
};

class FakeClipboard final : public framework::ClipboardPlugin {
 public:
  Status write_text(const std::string& text) override {
    std::lock_guard g(m_);
    if (error) return fail(*error);
    // The parameter hides the field of the same name, hence this->. A failed write returns earlier
    // and keeps the previous text.
    this->text = text;
    return {};
  }
  std::mutex m_;
  // Empty until the first successful write, which tells "nothing written" from an empty string
  // written.
  std::optional<std::string> text;
  std::optional<std::string> error;
};

class FakeNotifications final : public framework::NotificationPlugin {
 public:
  // Keeps successful notifications in order, duplicates included; a failed one leaves no entry.
  Status show(const std::string& title, const std::string& body) override {
    std::lock_guard g(m_);
    if (error) return fail(*error);
    shown.push_back({title, body});
    return {};
  }
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> shown;
  std::optional<std::string> error;  // set: showing fails with it
};

}  // namespace velmor::testing
