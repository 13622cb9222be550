# The VST3 bundle: TavrinQuorvane.vst3/Contents/x86_64-linux/TavrinQuorvane.so.
# The .so's base name must equal the bundle's name: hosts build the path that way.
# Included from src/CMakeLists.txt once tq_plugin exists.
set(TQ_VST3_BUNDLE_DIR ${CMAKE_BINARY_DIR}/TavrinQuorvane.vst3 CACHE INTERNAL "The built VST3 bundle")
set(_tq_vst3_exports ${CMAKE_CURRENT_LIST_DIR}/bundle/exports.map)

add_library(tq_vst3 MODULE ${PROJECT_SOURCE_DIR}/src/core/VST3Entry.cpp)
target_link_libraries(tq_vst3 PRIVATE tq_plugin)
set_target_properties(tq_vst3 PROPERTIES
  OUTPUT_NAME TavrinQuorvane
  PREFIX ""
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${TQ_VST3_BUNDLE_DIR}/Contents/x86_64-linux
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${_tq_vst3_exports})
# Only the three entry points leave the module; everything linked in stays local,
# so two plug-ins built from the same libraries never bind to each other's code.
target_link_options(tq_vst3 PRIVATE
  -Wl,--version-script=${_tq_vst3_exports}
  -Wl,--exclude-libs,ALL
  -Wl,--no-undefined)

# The editor helper sits beside the .so, where the plug-in looks for it.
if(TARGET tq_editor_helper)
  set_target_properties(tq_editor_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TQ_VST3_BUNDLE_DIR}/Contents/x86_64-linux)
  add_dependencies(tq_vst3 tq_editor_helper)
endif()
