// Data the build embeds into the program (app/cmake/context_assets.cmake
// generates the definitions from app/web and app/icons).
#pragma once

#include <string_view>

namespace velmor::app::context::embedded {

// Brotli streams of the page assets (CR LF line ends inside).
std::string_view launch_screen_brotli();
std::string_view error_bar_brotli();
// The error-bar script as the main window injects it.
std::string_view error_bar_script();
// The source expression of the error-bar script's SHA-256, computed when built.
std::string_view error_bar_script_hash();
// The page-side wrapper of one plug-in's commands (a function expression).
std::string_view plugin_page_api_template();
// The program's icon as PNG files.
std::string_view icon_png_32();
std::string_view icon_png_128();
std::string_view icon_png_256();

}  // namespace velmor::app::context::embedded
