# The agent skills tests check with a real TOML reader that the edited Codex
# configuration still parses. This file is included before the test targets
# exist, so the link is made once the app folder has been read.
function(velmor_link_agent_skills_tests)
  if(TARGET app_unit_tests AND TARGET tomlplusplus::tomlplusplus)
    target_link_libraries(app_unit_tests PRIVATE tomlplusplus::tomlplusplus)
  endif()
endfunction()
cmake_language(DEFER CALL velmor_link_agent_skills_tests)
