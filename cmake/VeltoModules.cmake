# Feature modules: Qt plugins that carry a feature's third-party libraries and
# are loaded when the feature is first used (ModuleLoader), so the client
# itself does not link those libraries. A build puts every module in
# <build>/lib/velto, an install in <prefix>/lib/velto; the loader looks there.
set(VELTO_MODULE_BUILD_DIR ${PROJECT_BINARY_DIR}/lib/velto)
set(VELTO_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/velto)
file(RELATIVE_PATH VELTO_MODULE_DIR_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${VELTO_MODULE_INSTALL_DIR})

# velto_add_module(<name> SOURCES <files...> LIBS <libraries...>)
function(velto_add_module name)
  cmake_parse_arguments(MOD "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${MOD_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Core ${MOD_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON LIBRARY_OUTPUT_DIRECTORY ${VELTO_MODULE_BUILD_DIR})
  install(TARGETS ${name} LIBRARY DESTINATION ${VELTO_MODULE_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY VELTO_MODULES ${name})
endfunction()
