// The program a command line really runs, seen through the launchers and
// interpreters in front of it. A desktop entry's Exec line and a running
// process's arguments go through the same rules, so that an installed
// application and the process it starts get the same id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::detect {

// Whether a program (by its file name) only starts or interprets another
// one, so that its own name never names an application: env, sh and the
// other shells, flatpak, snap, bwrap, and interpreters such as python3,
// java, node or electron (a version number after the name is allowed).
bool is_launcher_program(std::string_view file_name);

// The name of the program a command line starts:
// - `env [options] [NAME=value]... program …`: that program;
// - `flatpak run [options] ID …`: the Flatpak application id;
// - `snap run [options] NAME[.app]`, `/snap/bin/NAME[.app]`: the snap's name;
// - `sh -c "command"` (and the other shells): that command's program;
//   `sh script`: the script;
// - an interpreter: its script (`python3 -m module`: the module, `java -jar
//   file`: the file; an Electron app's `…/app/resources/app.asar`: the
//   app's folder);
// - anything else: the first word.
// The answer is a file name without its folder. Desktop-entry field codes
// (%U, %f, …) are not words. Nothing for an empty command line; a launcher
// whose program cannot be told answers its own name.
std::optional<std::string> launched_program(const std::vector<std::string>& argv);

// The words of a command line as the shell splits it (quotes, escapes);
// empty when it cannot be split.
std::vector<std::string> command_words(const std::string& command);

}  // namespace velmor::detect
