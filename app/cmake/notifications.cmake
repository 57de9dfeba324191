# The application shows its pop-ups through the notification facade.
target_link_libraries(velmor_app PUBLIC velmor_notification)

# The application's tests look at the pop-ups on the test display. This file
# is included before the test targets exist, so the link is made once the
# app folder has been read.
function(velmor_link_notification_tests)
  if(TARGET app_integration_tests AND TARGET velmor_notification_test_support)
    target_link_libraries(app_integration_tests PRIVATE velmor_notification_test_support)
  endif()
endfunction()
cmake_language(DEFER CALL velmor_link_notification_tests)
