# Installing and the packages handed to users.
#
# Linux: `cmake --install` puts kavri-import and psdinfo in bin/, the plug-in
# modules in lib/kavri-psd-import/ (where kavri-import finds them from its own
# location, so the tree can move), their manual pages in share/man/man1/, and
# the licence, the changelog and the sample in share/. CPack makes the Debian
# package from the same rules (`cpack --preset deb`).
#
# Windows: no install rules. The install notes for Windows users are made here
# (doc/INSTALL.txt.in with the version, CRLF line endings); CPack zips the
# folder scripts/dist.sh collects, dist/ (the DLLs, those notes, the licences
# and SHA256SUMS); dist.sh runs it last (`cpack --preset windows-zip`).

set(CPACK_PACKAGE_NAME kavri-psd-import)
set(CPACK_PACKAGE_VENDOR "${KAVRI_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${KAVRI_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(NOT WIN32)
  include(GNUInstallDirs)
  # Not CMAKE_INSTALL_DOCDIR: that is named after the CMake project, and Debian
  # looks for the copyright file under the package's name.
  set(KAVRI_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kavri-psd-import)

  install(TARGETS kavri-import psdinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS ${KAVRI_MODULES} LIBRARY DESTINATION ${KAVRI_INSTALLED_MODULE_FOLDER})
  install(FILES samples/landscape.psd DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/kavri-psd-import/samples)

  # The copyright file: our licence, then the notices of the header-only
  # libraries compiled into the commands (cmake/header_only.cmake), as their
  # Debian packages give them.
  set(compiled_in_packages libcli11-dev nlohmann-json3-dev libstb-dev)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  set(copyright "${KAVRI_PRODUCT_NAME} ${PROJECT_VERSION}\n\n${licence}")
  string(APPEND copyright "\nkavri-import and psdinfo carry code of header-only libraries compiled into them; "
                          "their notices follow, as their Debian packages give them.\n")
  foreach(package IN LISTS compiled_in_packages)
    set(notice /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${notice})
      message(FATAL_ERROR "${notice} is missing: the package's notice goes into ours; run scripts/setup.sh")
    endif()
    file(READ ${notice} text)
    string(APPEND copyright "\n---- ${package} ----\n\n${text}")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/generated/copyright "${copyright}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

  # The changelog and the manual pages compressed as Debian keeps them (gzip
  # at its best, without a time stamp, so a rebuild makes the same bytes).
  # help2man writes each page from the command's own --help and --version, and
  # adds what doc/<command>.h2m says (exit codes, files, examples) and the
  # contact.
  find_program(KAVRI_HELP2MAN help2man)
  find_program(KAVRI_GZIP gzip)
  if(NOT KAVRI_HELP2MAN OR NOT KAVRI_GZIP)
    message(FATAL_ERROR "help2man or gzip is missing: they make the manual pages; run scripts/setup.sh --demo")
  endif()
  set(docs ${CMAKE_BINARY_DIR}/generated/docs)
  file(MAKE_DIRECTORY ${docs})
  file(WRITE ${docs}/contact.h2m "[REPORTING BUGS]\nReport bugs to ${KAVRI_CONTACT}.\n")
  add_custom_command(OUTPUT ${docs}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${docs}/changelog
    COMMAND ${KAVRI_GZIP} -9nf ${docs}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    COMMENT "Compressing the changelog" VERBATIM)
  set(pages)
  foreach(command kavri-import psdinfo)
    # Run from its folder, so the usage line names the command and not its path.
    add_custom_command(OUTPUT ${docs}/${command}.1.gz
      COMMAND ${KAVRI_HELP2MAN} --no-info --section=1 --include=${PROJECT_SOURCE_DIR}/doc/${command}.h2m
              --include=${docs}/contact.h2m --output=${docs}/${command}.1 ./$<TARGET_FILE_NAME:${command}>
      COMMAND sed -i -f ${PROJECT_SOURCE_DIR}/doc/man_page_exit_status.sed ${docs}/${command}.1
      COMMAND ${KAVRI_GZIP} -9nf ${docs}/${command}.1
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${command}>
      DEPENDS ${command} ${PROJECT_SOURCE_DIR}/doc/${command}.h2m ${docs}/contact.h2m
              ${PROJECT_SOURCE_DIR}/doc/man_page_exit_status.sed
      COMMENT "Writing the manual page ${command}(1)" VERBATIM)
    list(APPEND pages ${docs}/${command}.1.gz)
  endforeach()
  add_custom_target(kavri_user_docs ALL DEPENDS ${docs}/changelog.gz ${pages})

  install(FILES ${CMAKE_BINARY_DIR}/generated/copyright ${docs}/changelog.gz DESTINATION ${KAVRI_INSTALL_DOC_DIR})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # What lintian is told not to report, each with its reason.
  install(FILES cmake/kavri-psd-import.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kavri-psd-import)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "imports layered PSD files as textured mesh layers")
  # One string: Debian wants the lines of the long description short.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
         "kavri-import runs the kavri psd import plug-in in a reference host, as a\n"
         "3D host application would: each layer of a PSD document becomes an image\n"
         "file and a textured mesh layer, and the scene is written as glTF 2.0 and\n"
         "JSON. psdinfo shows what the plug-in's PSD reader sees in a file and\n"
         "checks that every channel decodes.")
  set(CPACK_DEBIAN_PACKAGE_NAME kavri-psd-import)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kavri-psd-import_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # Depends worked out from the libraries the binaries link (zlib, libdeflate,
  # the C++ runtime) when cpack runs: cmake/deb_depends.cmake.in says why not
  # with CPACK_DEBIAN_PACKAGE_SHLIBDEPS.
  set(KAVRI_DEB_BINARIES)
  foreach(target kavri-import psdinfo ${KAVRI_MODULES})
    list(APPEND KAVRI_DEB_BINARIES $<TARGET_FILE:${target}>)
  endforeach()
  set(KAVRI_DEB_SCRATCH ${CMAKE_BINARY_DIR}/generated/shlibdeps)
  configure_file(cmake/deb_depends.cmake.in ${CMAKE_BINARY_DIR}/generated/deb_depends.cmake.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/deb_depends.cmake
       INPUT ${CMAKE_BINARY_DIR}/generated/deb_depends.cmake.in)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/generated/deb_depends.cmake)
  set(CPACK_STRIP_FILES ON)
else()
  # What a Windows user reads first: plain text with the version in it, with
  # the line endings Notepad expects.
  configure_file(doc/INSTALL.txt.in ${CMAKE_BINARY_DIR}/generated/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kavri-psd-import-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALLED_DIRECTORIES "${PROJECT_SOURCE_DIR}/dist;.")
endif()

include(CPack)
