# The version resource of a Windows DLL or program: file and product version,
# product name, what the file is, its original name and the licence, as
# Windows shows them in the file's properties. Does nothing off Windows.
#
#   kavri_version_resource(TARGET "what the file is")
if(WIN32)
  enable_language(RC)
endif()

function(kavri_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KAVRI_RC_FILE_TYPE 1)  # VFT_APP
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(KAVRI_RC_FILE_TYPE 2)  # VFT_DLL
    set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  set(KAVRI_RC_DESCRIPTION "${description}")
  set(KAVRI_RC_INTERNAL_NAME ${target})
  set(KAVRI_RC_ORIGINAL_FILE_NAME "${prefix}${target}${suffix}")
  set(KAVRI_RC_COMPANY "${KAVRI_AUTHORS}")
  set(resource ${CMAKE_BINARY_DIR}/generated/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
  target_link_libraries(${target} PRIVATE kavri_version)
endfunction()
