# The main window's agenda and notes poller is kept as a real script and
# embedded when the application is built.
velmor_embed_text(velmor_app "${CMAKE_CURRENT_SOURCE_DIR}/src/setup/agenda_notes_poller.js"
                  kAgendaNotesPollerScript velmor::app::embedded)
