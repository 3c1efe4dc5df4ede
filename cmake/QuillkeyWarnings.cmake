# Warnings for the project's own targets: quillkey_set_warnings(<target>)
function(quillkey_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wold-style-cast)
  if(QUILLKEY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The same warnings for some source files only: for QML module targets, whose qmlcachegen output
# would trip them.
function(quillkey_set_source_warnings)
  set(flags -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
  if(QUILLKEY_WERROR)
    list(APPEND flags -Werror)
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
