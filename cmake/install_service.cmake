# Install-time part of the installation: the systemd unit and the example configuration, for
# the prefix given at install time (cmake --install --prefix, or CPack's), so the unit names
# the programs and the configuration where this installation puts them. An existing
# configuration is never replaced: the shipped one then lands beside it as vessard.yaml.dist.
# Set by the caller: vessard_source_dir, vessard_binary_dir, vessard_sbindir (relative).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(VESSARD_SBIN ${CMAKE_INSTALL_PREFIX}/${vessard_sbindir})
set(VESSARD_CONFIG ${sysconfdir}/vessard/vessard.yaml)
configure_file(${vessard_source_dir}/packaging/vessard.service.in
               ${vessard_binary_dir}/packaging/vessard.service @ONLY)
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system TYPE FILE
     FILES ${vessard_binary_dir}/packaging/vessard.service)
if(EXISTS "$ENV{DESTDIR}${VESSARD_CONFIG}")
  file(INSTALL DESTINATION ${sysconfdir}/vessard TYPE FILE RENAME vessard.yaml.dist
       FILES ${vessard_source_dir}/packaging/vessard.yaml)
else()
  file(INSTALL DESTINATION ${sysconfdir}/vessard TYPE FILE
       FILES ${vessard_source_dir}/packaging/vessard.yaml)
endif()
