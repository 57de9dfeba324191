# velmor_sanitizer_defaults(<folder>)
#   In a sanitizer build, gives every program defined in <folder> and the
#   folders below it the sanitizers' default options: the suppressions in
#   sanitizers/ (reports inside the system libraries we build on, each with
#   its reason), however the program is started. Called once, after every
#   folder has been added, so that no program is left out: the tests, the
#   program, the helper programs the tests start, the benchmarks and the
#   build's own tools.
function(velmor_sanitizer_defaults folder)
  if(NOT VELMOR_SANITIZE OR VELMOR_SANITIZE STREQUAL "OFF")
    return()
  endif()
  set(options "${CMAKE_SOURCE_DIR}/sanitizers/default_options.c")
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE "${options}")
      set_source_files_properties("${options}" TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_DEFINITIONS "VELMOR_SANITIZERS_DIR=\"${CMAKE_SOURCE_DIR}/sanitizers\"")
    endif()
  endforeach()
  get_property(folders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    velmor_sanitizer_defaults("${sub}")
  endforeach()
endfunction()

# velmor_component(<name> [DEPS ...] [PRIVATE_DEPS ...])
#   One library per component folder: sources from src/ (and src/linux/),
#   public headers under include/.
function(velmor_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c"
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.S")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# velmor_test(<name> LABEL unit|integration SOURCES ... [DEPS ...] [TIMEOUT s])
#   One GoogleTest program; every test in it carries the label.
function(velmor_test name)
  if(NOT VELMOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    if(ARG_LABEL STREQUAL "integration")
      set(ARG_TIMEOUT 120)
    else()
      set(ARG_TIMEOUT 60)
    endif()
  endif()
  # Sanitized programs run several times slower (ThreadSanitizer most); the
  # tests' own bounds on processor time stretch by the same factor.
  set(time_factor 1)
  if(VELMOR_SANITIZE STREQUAL "thread")
    set(time_factor 8)
  elseif(VELMOR_SANITIZE STREQUAL "address")
    set(time_factor 3)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${time_factor}")
  # Integration tests share one display and one audio server whose defaults
  # some of them change: they run one at a time.
  set(serial FALSE)
  # Unit tests need no display: they get none even inside the test
  # environment, so that nothing they cause is drawn on one.
  set(environment "DISPLAY=")
  if(ARG_LABEL STREQUAL "integration")
    set(serial TRUE)
    set(environment "")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT time_factor EQUAL 1)
    target_compile_definitions(${name} PRIVATE VELMOR_TEST_TIME_FACTOR=${time_factor})
  endif()
  # Test names without the printed parameter value: a value gtest cannot
  # print is a byte dump with addresses, long and different in every build.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial}
               ENVIRONMENT "${environment}"
    DISCOVERY_TIMEOUT 30)
endfunction()

# velmor_embed_text(<target> <input file> <C++ name> <namespace>)
#   Keeps a script as a real file in the tree and adds it to <target> as a
#   string constant `<namespace>::<name>`, regenerated when the file changes.
function(velmor_embed_text target input name namespace)
  get_filename_component(stem "${input}" NAME_WE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}_${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${out} -DNAME=${name}
            -DNAMESPACE=${namespace} -P "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding ${input}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
