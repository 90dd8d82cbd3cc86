# The editor page: editor/page is built by Vite into one index.html, which
# editor/protocol/page_resource.cpp embeds. The build runs only when the page's
# sources or its lock file change, so a built tree needs no network; npm ci
# runs only when node_modules is missing or older than the lock file.
set(QRVN_PAGE_DIR ${PROJECT_SOURCE_DIR}/editor/page)
set(QRVN_PAGE_OUT ${CMAKE_BINARY_DIR}/editor-page)
set(QRVN_PAGE_HTML ${QRVN_PAGE_OUT}/index.html)
# The page's tests under tests/page need the same path.
set(QRVN_PAGE_HTML ${QRVN_PAGE_HTML} CACHE INTERNAL "The built editor page")
# The parameter rows and effect knobs the page is built from, written from
# the plug-in's own tables by a tool that needs only their headers (the page
# is built before the plug-in library, which embeds it).
set(QRVN_PAGE_TABLES ${CMAKE_BINARY_DIR}/editor-page-tables/page-tables.json CACHE INTERNAL "The page's tables")
add_executable(quorvane-page-tables ${PROJECT_SOURCE_DIR}/tools/quorvane_page_tables.cpp
                                    ${PROJECT_SOURCE_DIR}/plugin/page/page_tables.cpp)
target_include_directories(quorvane-page-tables PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvane-page-tables PRIVATE nlohmann_json::nlohmann_json)
add_custom_command(
  OUTPUT ${QRVN_PAGE_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/editor-page-tables
  COMMAND quorvane-page-tables ${QRVN_PAGE_TABLES}
  DEPENDS quorvane-page-tables
  COMMENT "Writing the editor page's tables"
  VERBATIM)
file(GLOB_RECURSE _qrvn_page_src CONFIGURE_DEPENDS ${QRVN_PAGE_DIR}/src/*)
add_custom_command(
  OUTPUT ${QRVN_PAGE_HTML}
  COMMAND ${CMAKE_COMMAND} -E env QRVN_PAGE_TABLES=${QRVN_PAGE_TABLES}
          QRVN_VENDOR=${QRVN_VENDOR} QRVN_VENDOR_EMAIL=${QRVN_VENDOR_EMAIL} QRVN_VENDOR_URL=${QRVN_VENDOR_URL}
          ${PROJECT_SOURCE_DIR}/scripts/build-page ${QRVN_PAGE_OUT}
  DEPENDS ${QRVN_PAGE_TABLES} ${_qrvn_page_src} ${QRVN_PAGE_DIR}/index.html ${QRVN_PAGE_DIR}/vite.config.js
          ${QRVN_PAGE_DIR}/package.json ${QRVN_PAGE_DIR}/package-lock.json ${PROJECT_SOURCE_DIR}/scripts/build-page
          ${CMAKE_BINARY_DIR}/generated/quorvane_build_info.h
  WORKING_DIRECTORY ${QRVN_PAGE_DIR}
  COMMENT "Building the editor page"
  VERBATIM)
add_custom_target(qrvn_editor_page DEPENDS ${QRVN_PAGE_HTML})
