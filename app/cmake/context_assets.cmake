# The application context's build step: embeds the page assets (brotli-
# compressed, CR LF line ends), the error-bar script with its CSP hash, the
# plug-in page-API template and the program's icon into velmor_app, and hands
# the platform settings of the build to the context.

add_executable(velmor_embed_asset "${CMAKE_CURRENT_SOURCE_DIR}/cmake/tools/embed_asset.cpp")
target_link_libraries(velmor_embed_asset PRIVATE velmor::dep::brotli velmor::dep::sodium)

set(_context_gen "${CMAKE_CURRENT_BINARY_DIR}/context_assets")
file(MAKE_DIRECTORY "${_context_gen}")

# velmor_embed(<function> <input> [flags…]): one generated source per asset.
function(velmor_embed function input)
  set(out "${_context_gen}/${function}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND velmor_embed_asset --input "${input}" --output "${out}" --function ${function} ${ARGN}
    DEPENDS velmor_embed_asset "${input}"
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(velmor_app PRIVATE "${out}")
endfunction()

set(_web "${CMAKE_CURRENT_SOURCE_DIR}/web")
set(_icons "${CMAKE_CURRENT_SOURCE_DIR}/icons")
velmor_embed(launch_screen_brotli "${_web}/index.html" --crlf --brotli)
velmor_embed(error_bar_brotli "${_web}/error-bar.js" --crlf --brotli)
velmor_embed(error_bar_script "${_web}/error-bar.js" --csp-hash-function error_bar_script_hash)
velmor_embed(plugin_page_api_template "${_web}/plugin-api.js")
velmor_embed(icon_png_32 "${_icons}/32x32.png")
velmor_embed(icon_png_128 "${_icons}/128x128.png")
velmor_embed(icon_png_256 "${_icons}/128x128@2x.png")

target_link_libraries(velmor_app PRIVATE velmor::dep::brotli velmor::dep::pixbuf)

set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/src/context/build_settings.cpp"
  PROPERTIES COMPILE_DEFINITIONS
  "VELMOR_PLATFORM_DOMAIN=\"${VELMOR_PLATFORM_DOMAIN}\";VELMOR_PLATFORM_BASE_URL=\"${VELMOR_PLATFORM_BASE_URL}\";VELMOR_UPDATER_PUBLIC_KEY=\"${VELMOR_UPDATER_PUBLIC_KEY}\";VELMOR_UPDATE_MAX_BYTES=${VELMOR_UPDATE_MAX_BYTES}")

# The launch screen's and error bar's own scripts run under node with jsdom,
# which scripts/bootstrap keeps in the dependency cache (never in the tree).
if(VELMOR_BUILD_TESTS)
  find_program(VELMOR_NODE node)
  set(_deps_cache "${VELMOR_DEPS_CACHE_DIR}")
  if(VELMOR_NODE)
    add_test(NAME context_page_scripts
      COMMAND "${VELMOR_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/context_pages_test.cjs")
    set_tests_properties(context_page_scripts PROPERTIES
      LABELS unit TIMEOUT 60
      ENVIRONMENT "NODE_PATH=${_deps_cache}/node-test/node_modules;VELMOR_WEB_DIR=${_web}")
  else()
    message(WARNING "node not found: the page-script tests are not registered (run scripts/bootstrap)")
  endif()
endif()
