#include "detect/program_names.hpp"

#include <glib.h>

#include <algorithm>

#include "util/ascii.hpp"

namespace velmor::detect {

namespace {

// A command line that starts `sh -c` inside `sh -c` ... is followed this deep.
constexpr int kMaxLauncherDepth = 8;
constexpr std::string_view kSnapBin = "/snap/bin/";

constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish"};
// Interpreters and runtimes whose first operand is the program they run.
constexpr std::string_view kInterpreters[] = {"python", "perl", "ruby", "node",     "nodejs",
                                              "java",   "gjs",  "mono", "electron", "wine"};
// Launchers that start a program of their own: their program cannot be told
// from their arguments, and their name names nothing.
constexpr std::string_view kOpaqueLaunchers[] = {"bwrap", "xdg-open", "gtk-launch", "exec"};
// Interpreter options whose value is the next word.
constexpr std::string_view kOptionsWithValue[] = {"-cp", "-classpath", "--class-path", "-X",
                                                  "-W",  "-I",         "-r",           "--require"};

template <class List>
bool listed(const List& list, std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::string_view file_name_of(std::string_view path) {
  if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
    return path.substr(slash + 1);
  }
  return path;
}

std::string_view folder_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The program's name without a version after it: python3.11 -> python,
// electron32 -> electron.
std::string unversioned(std::string_view file_name) {
  std::string name = ascii_lower(file_name);
  while (!name.empty() &&
         ((name.back() >= '0' && name.back() <= '9') || name.back() == '.' || name.back() == '-')) {
    name.pop_back();
  }
  return name;
}

bool is_field_code(std::string_view word) {
  return word.size() == 2 && word[0] == '%' &&
         std::string_view("fFuUdDnNickvm").find(word[1]) != std::string_view::npos;
}

bool is_option(std::string_view word) {
  return word.size() > 1 && word.front() == '-';
}

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  return eq != std::string_view::npos && eq > 0 && !is_option(word);
}

// A snap's name from "NAME", "NAME.app" or "NAME_instance.app".
std::string snap_name(std::string_view word) {
  word = word.substr(0, word.find('.'));
  return std::string(word.substr(0, word.find('_')));
}

// An interpreter's program: the operand after its options, or the value of
// -m (a module) or -jar (an archive). An Electron app packed as
// <app>/resources/app.asar is named after <app>.
std::optional<std::string> interpreted_program(const std::vector<std::string>& words) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-m" || word == "-jar") {
      if (i + 1 < words.size()) return std::string(file_name_of(words[i + 1]));
      return std::nullopt;
    }
    if (word == "-c" || word == "-e") return std::nullopt;  // a program given as text
    if (listed(kOptionsWithValue, word)) {
      ++i;
      continue;
    }
    if (is_option(word)) continue;
    std::string_view path = word;
    if (path.ends_with(".asar")) {
      path = folder_of(path);
      if (file_name_of(path) == "resources") path = folder_of(path);
      if (file_name_of(path).empty()) return std::nullopt;
    }
    return std::string(file_name_of(path));
  }
  return std::nullopt;
}

std::optional<std::string> resolve(std::vector<std::string> words, int depth) {
  std::erase_if(words, [](const std::string& w) { return is_field_code(w); });
  if (words.empty() || words.front().empty()) return std::nullopt;
  const std::string& program = words.front();
  const std::string own_name(file_name_of(program));
  if (depth >= kMaxLauncherDepth) return own_name;
  const auto rest = [&](size_t from) {
    return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
  };

  if (std::string_view(program).starts_with(kSnapBin) && !own_name.empty()) {
    return snap_name(own_name);
  }
  const std::string kind = unversioned(own_name);
  if (kind == "env") {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "-u" || word == "-C" || word == "--unset" || word == "--chdir") {
        ++i;
      } else if (word == "-S" || word == "--split-string") {
        if (i + 1 >= words.size()) return own_name;
        // The string's words take its place among env's own.
        auto split = command_words(words[i + 1]);
        split.insert(split.begin(), program);
        auto after = rest(i + 2);
        split.insert(split.end(), after.begin(), after.end());
        auto found = resolve(std::move(split), depth + 1);
        return found ? found : own_name;
      } else if (!is_option(word) && !is_assignment(word) && word != "-") {
        auto found = resolve(rest(i), depth + 1);
        return found ? found : own_name;
      }
    }
    return own_name;
  }
  if (kind == "flatpak" || kind == "snap") {
    if (words.size() < 2 || words[1] != "run") return own_name;
    for (size_t i = 2; i < words.size(); ++i) {
      if (is_option(words[i])) continue;
      return kind == "snap" ? snap_name(words[i]) : words[i];
    }
    return own_name;
  }
  if (listed(kShells, kind)) {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      // -c, alone or among other one-letter options (-lc): the command is
      // the next word.
      if (is_option(word) && !word.starts_with("--") && word.find('c') != std::string::npos) {
        if (i + 1 >= words.size()) return own_name;
        auto command = command_words(words[i + 1]);
        if (!command.empty() && command.front() == "exec") command.erase(command.begin());
        auto found = resolve(std::move(command), depth + 1);
        return found ? found : own_name;
      }
      if (is_option(word)) continue;
      return std::string(file_name_of(word));
    }
    return own_name;
  }
  if (listed(kInterpreters, kind)) {
    auto found = interpreted_program(words);
    return found ? found : own_name;
  }
  return own_name;
}

}  // namespace

bool is_launcher_program(std::string_view file_name) {
  const std::string kind = unversioned(file_name);
  return kind == "env" || kind == "flatpak" || kind == "snap" || listed(kShells, kind) ||
         listed(kInterpreters, kind) || listed(kOpaqueLaunchers, kind);
}

std::optional<std::string> launched_program(const std::vector<std::string>& argv) {
  return resolve(argv, 0);
}

std::vector<std::string> command_words(const std::string& command) {
  std::vector<std::string> out;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return out;
  for (gchar** word = argv; *word; ++word) out.emplace_back(*word);
  g_strfreev(argv);
  return out;
}

}  // namespace velmor::detect
