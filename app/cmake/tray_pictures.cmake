# The tray's three pictures (idle, recording, recording with a warning),
# embedded as PNG files.
set(_tray_pictures "${CMAKE_CURRENT_SOURCE_DIR}/icons/tray")
velmor_embed(tray_picture_idle "${_tray_pictures}/idle.png")
velmor_embed(tray_picture_recording "${_tray_pictures}/recording.png")
velmor_embed(tray_picture_warning "${_tray_pictures}/warning.png")
