# The application shows its pop-ups through the notification facade.
target_link_libraries(velmor_app PUBLIC velmor_notification)

# The application's tests use the pop-ups' test helpers (answer slots, the
# pop-ups on the test display). This file is included before the test
# targets exist, so the link is made once the app folder has been read.
function(velmor_link_notification_tests)
  foreach(tests app_unit_tests app_integration_tests)
    if(TARGET ${tests} AND TARGET velmor_notification_test_support)
      target_link_libraries(${tests} PRIVATE velmor_notification_test_support)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL velmor_link_notification_tests)
