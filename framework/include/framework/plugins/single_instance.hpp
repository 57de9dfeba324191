// One running program per user: a second start hands its argument list and
// working folder to the first one and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "system/user_dirs.hpp"
#include "util/result.hpp"

namespace velmor::framework {

// What a second start handed over, delivered on the first instance's main
// thread.
using SecondInstanceHandler = std::function<void(AppHandle app, std::vector<std::string> arguments,
                                                 std::string working_folder)>;

class SingleInstancePlugin : public Plugin {
 public:
  enum class Claim {
    First,       // this process is the instance; later starts reach it
    HandedOver,  // another instance took the arguments; this process should end
  };

  std::string name() const override { return "single-instance"; }

  // Called once, before the application is built.
  virtual Result<Claim> claim(const std::vector<std::string>& arguments,
                              const std::string& working_folder) = 0;
};

// The instance's Unix socket, "<folder>/instance.sock", where the folder is
// private to the user (mode 0700, owned by them). Only a peer of the same
// user is listened to. A socket left by an instance that was killed is
// replaced.
std::shared_ptr<SingleInstancePlugin> make_unix_socket_instance(std::filesystem::path folder,
                                                                SecondInstanceHandler handler);

// "$XDG_RUNTIME_DIR/<identifier>" when that variable is an absolute path,
// else "<cache folder>/<identifier>/instance" (see system::resolve_user_dir), a place
// no other user can take first; only without any home folder
// "<temporary folder>/<identifier>-<uid>".
std::filesystem::path instance_folder(
    const std::string& identifier, const system::EnvLookup& env = system::process_env,
    const std::optional<std::string>& account_home = system::account_home_dir());

// The hand-over message of a second start and its reading, shared by both
// ends. Reading fails on anything but an object with a string array
// "arguments" and a string "working_folder".
std::string encode_instance_message(const std::vector<std::string>& arguments,
                                    const std::string& working_folder);
struct InstanceMessage {
  std::vector<std::string> arguments;
  std::string working_folder;
};
Result<InstanceMessage> decode_instance_message(std::string_view text);

}  // namespace velmor::framework
