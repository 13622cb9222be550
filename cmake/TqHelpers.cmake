include_guard(GLOBAL)

# Each source folder is one static library made of every .cpp in it, so a new
# file needs no edit here; folders name the libraries they stand on.
function(tq_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test program per tests/ sub-folder: every .cpp in the folder, with gtest_main.
function(tq_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Every test runs with a home and XDG folders of its own under the build tree,
# build/test-home/<test>/: what the plug-in, WebKit, GLib, Ardour's tools or
# any library writes "for the user" lands there, never in the user's own home.
# Set as ENVIRONMENT_MODIFICATION, which a test's own ENVIRONMENT neither
# replaces nor outweighs; a test that wants another home (the Ardour scripts,
# the editor under Xvfb) makes it itself inside the test.
function(tq_test_home name)
  set(_root ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${_root}/home ${_root}/data ${_root}/config ${_root}/cache ${_root}/state ${_root}/runtime)
  # A login session's runtime folder is its user's alone; GLib refuses any other.
  file(CHMOD ${_root}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    HOME=set:${_root}/home
    XDG_DATA_HOME=set:${_root}/data
    XDG_CONFIG_HOME=set:${_root}/config
    XDG_CACHE_HOME=set:${_root}/cache
    XDG_STATE_HOME=set:${_root}/state
    XDG_RUNTIME_DIR=set:${_root}/runtime)
endfunction()

# add_test itself gives each test its folders, so no test, old or new, can be
# without them. Only the NAME form is taken: its name is needed for the folders.
function(add_test)
  if(NOT ARGV0 STREQUAL "NAME")
    message(FATAL_ERROR "add_test(${ARGV0} ...): use add_test(NAME name COMMAND ...)")
  endif()
  _add_test(${ARGV})
  tq_test_home(${ARGV1})
endfunction()
