include(GoogleTest)

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(vidorra_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vidorra_require_targets(<target> ...): stops the configure step, naming what is missing, when a
# folder is configured before (or without) a library it builds on.
function(vidorra_require_targets)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${folder} needs the target ${target}, which is not defined (a misspelt name, "
                          "or its folder is configured later or not at all)")
    endif()
  endforeach()
endfunction()

# vidorra_test(NAME LABEL <folder> SOURCES ... [LIBS ...] [QT] [TIMEOUT s] [RESOURCE_LOCK ...])
# A GoogleTest program whose cases become CTest tests carrying the folder's label. Each case runs
# in its own process with its own temporary system root (see tests/support/test_main.cpp);
# QT gives the cases a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise).
# RESOURCE_LOCK names shared things the cases use that no other test may use at the same time
# (desktop: the test run's X server, whose keyboard focus a test's key presses need, and its
# PulseAudio null sink, whose volume the program's mixer sets and whose sound tests read back;
# one name for both, since a discovered test takes only one lock name).
function(vidorra_test name)
  cmake_parse_arguments(T "QT" "LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vidorra_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE vidorra_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE vidorra_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
