# What cmake --install puts under the prefix, and the Debian package made from the same rules
# (cpack in the build tree):
#   sbin/vessard, sbin/vessard-check
#   lib/systemd/system/vessard.service
#   etc/vessard/vessard.yaml (/etc/vessard when the prefix is /usr)
#   share/man/man8/vessard.8.gz, vessard-check.8.gz
#   share/doc/vessard/: README.md, operations.md, fleet.md, copyright, changelog.gz
include(GNUInstallDirs)

install(TARGETS vessard vessard-check RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(CODE "set(vessard_source_dir \"${PROJECT_SOURCE_DIR}\")
set(vessard_binary_dir \"${PROJECT_BINARY_DIR}\")
set(vessard_sbindir \"${CMAKE_INSTALL_SBINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_service.cmake)

# Manual pages and the changelog go compressed, as Debian keeps them; gzip -n leaves out the
# name and time, so the bytes depend on the text alone.
find_program(GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(compressed "")
foreach(source man/vessard.8 man/vessard-check.8 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output} COMMAND ${GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(vessard_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/vessard.8.gz
              ${PROJECT_BINARY_DIR}/packaging/vessard-check.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES README.md docs/operations.md docs/fleet.md packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: installed under /usr, configuration in /etc marked as a conffile,
# library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vessard)
set(CPACK_PACKAGE_CONTACT "vessard developers <vessard-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP and HTTPS file server for content packed in archives")
set(CPACK_PACKAGE_DESCRIPTION "vessard serves single files that live inside PAK archives, inside PKZ (ZIP)
archives or, where a white list allows, loose in directories. Archive members
are sent from the archive's bytes without recompression; HTTPS offers HTTP/2.
The catalogue is rebuilt on SIGHUP (systemctl reload).")
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Staged through DESTDIR with the prefix /usr, whatever prefix the build tree has, so the
# install-time rules put the configuration in /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
