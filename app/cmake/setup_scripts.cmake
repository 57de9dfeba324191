# The main window's agenda and notes poller is kept as a real script and
# embedded when the application is built.
set(_poller_js "${CMAKE_CURRENT_SOURCE_DIR}/src/setup/agenda_notes_poller.js")
set(_poller_cpp "${CMAKE_CURRENT_BINARY_DIR}/setup_scripts/agenda_notes_poller_js.cpp")
add_custom_command(
  OUTPUT "${_poller_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${_poller_js} -DOUTPUT=${_poller_cpp}
          -DNAME=kAgendaNotesPollerScript -DNAMESPACE=velmor::app::embedded
          -P "${CMAKE_SOURCE_DIR}/framework/cmake/embed_text.cmake"
  DEPENDS "${_poller_js}" "${CMAKE_SOURCE_DIR}/framework/cmake/embed_text.cmake"
  COMMENT "Embedding the agenda and notes poller")
target_sources(velmor_app PRIVATE "${_poller_cpp}")
