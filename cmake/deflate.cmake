# The inflater behind the reader's one-shot inflate: libdeflate, with zlib
# behind it for the streams libdeflate refuses; zlib alone where libdeflate
# cannot be had. Target kavri_libdeflate when KAVRI_INFLATE_BACKEND is
# "libdeflate". Linux links Debian's package. The Windows modules and programs
# compile Debian's source package, which scripts/setup.sh unpacks under
# build/third_party/, into themselves (they import only system DLLs).
set(KAVRI_INFLATE_BACKEND "zlib")
if(WIN32)
  set(KAVRI_LIBDEFLATE_SOURCE_DIR "" CACHE PATH
      "libdeflate's unpacked source for the Windows build; empty: the newest build/third_party/libdeflate-*")
  set(source "${KAVRI_LIBDEFLATE_SOURCE_DIR}")
  if(NOT source)
    file(GLOB candidates LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/build/third_party/libdeflate-*")
    if(candidates)
      list(SORT candidates COMPARE NATURAL ORDER DESCENDING)
      list(GET candidates 0 source)
    endif()
  endif()
  if(source AND EXISTS "${source}/libdeflate.h" AND EXISTS "${source}/lib/zlib_decompress.c")
    # Only the objects the reader calls end up in a module.
    file(GLOB libdeflate_sources "${source}/lib/*.c" "${source}/lib/x86/*.c")
    add_library(kavri_libdeflate STATIC ${libdeflate_sources})
    target_include_directories(kavri_libdeflate SYSTEM PUBLIC "${source}")
    target_compile_options(kavri_libdeflate PRIVATE -w)
    set(KAVRI_INFLATE_BACKEND "libdeflate")
    # scripts/dist.sh hands its licence on with the modules.
    set(KAVRI_LIBDEFLATE_LINKED_SOURCE "${source}" CACHE INTERNAL "libdeflate source linked into the Windows build")
    message(STATUS "libdeflate source: ${source}")
  else()
    unset(KAVRI_LIBDEFLATE_LINKED_SOURCE CACHE)
    if(NOT source)
      set(source "${PROJECT_SOURCE_DIR}/build/third_party/libdeflate-*")
    endif()
    message(WARNING "No libdeflate source at ${source} (scripts/setup.sh unpacks it under build/third_party/ "
                    "with apt-get source): the Windows build inflates with zlib alone.")
  endif()
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(LIBDEFLATE_LIBRARY NAMES deflate)
  if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
    add_library(kavri_libdeflate INTERFACE)
    target_include_directories(kavri_libdeflate INTERFACE "${LIBDEFLATE_INCLUDE_DIR}")
    target_link_libraries(kavri_libdeflate INTERFACE "${LIBDEFLATE_LIBRARY}")
    set(KAVRI_INFLATE_BACKEND "libdeflate")
  endif()
endif()
message(STATUS "Inflate backend: ${KAVRI_INFLATE_BACKEND}")
