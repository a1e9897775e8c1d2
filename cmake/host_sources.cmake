# Host-specific sources end in _posix.cpp or _windows.cpp; only the ones for the platform being
# built are compiled, so the rest of the tree stays free of platform checks.
if(WIN32)
  set(host_foreign_suffix "_posix\\.cpp$")
else()
  set(host_foreign_suffix "_windows\\.cpp$")
endif()

# Globs the given patterns into out_var, dropping the other platform's host files.
function(glob_host_sources out_var)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  list(FILTER sources EXCLUDE REGEX ${host_foreign_suffix})
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
