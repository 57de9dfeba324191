# The application shows its pop-ups through the notification facade.
target_link_libraries(velmor_app PUBLIC velmor_notification)
