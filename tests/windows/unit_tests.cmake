# The Windows build's test binaries, run under Wine by scripts/test-windows. They hold the tests
# that need none of the POSIX test support (raw sockets, the real binary): the parsers,
# formatters and tables, the file service and listings over scratch directories, and the Windows
# host layer's own tests, whose names end in _windows.cpp. The Windows binary's wire tests are
# tests/windows/*_test.cpp, a native program.

# Debian ships GoogleTest as source for builds like this one.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(portable_http_tests
    blocking_calls_test.cpp
    chunked_coding_test.cpp
    connection_memory_test.cpp
    content_sniff_test.cpp
    header_map_test.cpp
    html_escape_test.cpp
    http_date_parse_test.cpp
    http_date_test.cpp
    redirect_reply_test.cpp
    reply_framing_test.cpp
    reply_head_test.cpp
    request_body_test.cpp
    request_framing_test.cpp
    request_parser_test.cpp
    request_path_test.cpp
    router_test.cpp
    token_list_test.cpp
    url_encoding_test.cpp)
set(portable_files_tests
    byte_ranges_test.cpp
    directory_listing_test.cpp
    entity_tag_test.cpp
    extension_table_test.cpp
    file_name_rules_test.cpp
    file_service_test.cpp
    media_type_test.cpp
    mime_types_test.cpp
    preconditions_test.cpp
    random_boundary_test.cpp
    registry_content_types_test.cpp
    windows_zone_abbreviations_test.cpp)
set(portable_service_tests
    accept_backoff_test.cpp
    service_log_test.cpp)

foreach(folder IN ITEMS http files service)
  list(TRANSFORM portable_${folder}_tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/)
  file(GLOB windows_only CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_windows.cpp)
  add_executable(${folder}_tests ${portable_${folder}_tests} ${windows_only}
                                 ${CMAKE_CURRENT_SOURCE_DIR}/support/scratch_dir.cpp)
  target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${folder}_tests PRIVATE service gtest gtest_main project_options)
endforeach()
