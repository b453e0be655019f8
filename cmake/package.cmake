# Install rules and the Debian package (`cpack -G DEB`): the server in /usr/bin, its systemd
# unit, the maintainer scripts that create the "umbervault" account, and the docs. The
# package's library dependencies come from dpkg-shlibdeps. scripts/package drives it.
include(GNUInstallDirs)

install(TARGETS umbervault RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/umbervault.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/umbervault)

# The version is the base release plus the commit count and hash, so every build of a later
# commit upgrades an installed package; outside a git checkout it is the base release alone.
set(UV_PACKAGE_BASE_VERSION "0.1.0")
set(UV_PACKAGE_VERSION "${UV_PACKAGE_BASE_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE uv_commits OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE uv_count_rc ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=8 HEAD
                  OUTPUT_VARIABLE uv_hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE uv_hash_rc ERROR_QUIET)
  if(uv_count_rc EQUAL 0 AND uv_hash_rc EQUAL 0 AND uv_commits MATCHES "^[0-9]+$")
    set(UV_PACKAGE_VERSION "${UV_PACKAGE_BASE_VERSION}+git${uv_commits}.${uv_hash}")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME umbervault)
set(CPACK_PACKAGE_VERSION "${UV_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Umbervault maintainers")
set(CPACK_PACKAGE_CONTACT "Umbervault maintainers <maintainers@users.noreply.c-seed-3ba639f1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "co-op roguelike game server played over SSH or in a browser")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description below the summary line; CPack writes it unescaped, so no double quotes.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Umbervault, A Co-op Roguelike Adventure, is a game server that players reach
with any ordinary SSH client on port 2222. Parties of up to four heroes descend
twenty generated floors, fighting in simultaneous timed turns; finished runs
are ranked in an embedded database.

The package runs the server as a hardened systemd service under its own
system account, keeping its database and host key in /var/lib/umbervault.]=])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lmdb-utils, openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
