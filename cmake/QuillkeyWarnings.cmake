# Warnings for the project's own targets: quillkey_set_warnings(<target>)
function(quillkey_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wold-style-cast)
  if(QUILLKEY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
