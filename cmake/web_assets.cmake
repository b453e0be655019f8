# The browser page and its assets, laid out as the web front door serves them, in "web" beside
# the server binary (the build tree) and in share/umbervault/web (the package). The terminal
# scripts come from web/node_modules, which scripts/setup fills with `npm ci` from the lock file.
include(GNUInstallDirs)
set(UV_WEB_SOURCE ${PROJECT_SOURCE_DIR}/web)
set(UV_WEB_BUILD ${CMAKE_BINARY_DIR}/web)
set(uv_web_files
    "index.html=index.html"
    "client.js=client.js"
    "page.css=page.css"
    "node_modules/@xterm/xterm/lib/xterm.js=xterm/xterm.js"
    "node_modules/@xterm/xterm/css/xterm.css=xterm/xterm.css"
    "node_modules/@xterm/addon-fit/lib/addon-fit.js=xterm/addon-fit.js"
    "node_modules/@xterm/xterm/LICENSE=xterm/LICENSE"
    "node_modules/@xterm/addon-fit/LICENSE=xterm/addon-fit.LICENSE")
set(uv_web_outputs)
foreach(pair ${uv_web_files})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${UV_WEB_SOURCE}/${from})
    message(FATAL_ERROR "web/${from} is missing: run scripts/setup (it installs the page's scripts with npm ci)")
  endif()
  add_custom_command(OUTPUT ${UV_WEB_BUILD}/${to}
                     COMMAND ${CMAKE_COMMAND} -E copy ${UV_WEB_SOURCE}/${from} ${UV_WEB_BUILD}/${to}
                     DEPENDS ${UV_WEB_SOURCE}/${from} VERBATIM)
  list(APPEND uv_web_outputs ${UV_WEB_BUILD}/${to})
endforeach()
add_custom_target(uv_web_assets ALL DEPENDS ${uv_web_outputs})
add_dependencies(umbervault uv_web_assets)
install(DIRECTORY ${UV_WEB_BUILD}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/umbervault/web)
