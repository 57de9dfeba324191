# The application reaches the audio sources (access requests, microphone
# names) through the audio components.
target_link_libraries(velmor_app PUBLIC velmor_audio_actual)
