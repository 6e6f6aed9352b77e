# Installing and the packages handed to users.
#
# Linux: `cmake --install` puts kavri-import and psdinfo in bin/, the plug-in
# modules in lib/kavri-psd-import/ (where kavri-import finds them from its own
# location, so the tree can move), and the licence, the changelog and the
# sample in share/. CPack makes the Debian package from the same rules
# (`cpack --preset deb`).
#
# Windows: no install rules. CPack zips the folder scripts/dist.sh collects,
# dist/ (the DLLs, the install notes, the licences and SHA256SUMS); dist.sh
# runs it last (`cpack --preset windows-zip`).

set(CPACK_PACKAGE_NAME kavri-psd-import)
set(CPACK_PACKAGE_VENDOR "${KAVRI_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${KAVRI_AUTHORS}")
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
  install(FILES ${CMAKE_BINARY_DIR}/generated/copyright CHANGELOG.md DESTINATION ${KAVRI_INSTALL_DOC_DIR})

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
  # Depends worked out from the libraries the binaries link (zlib, libdeflate, the C++ runtime).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kavri-psd-import-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALLED_DIRECTORIES "${PROJECT_SOURCE_DIR}/dist;.")
endif()

include(CPack)
