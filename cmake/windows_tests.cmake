# Which test sources the Windows build compiles. The black-box suite (tests/http) is a Linux
# program that drives quillbox.exe under wine (make test-windows), so it is not built here; nor
# is any test or support file written against POSIX process, socket or file calls.
set(QUILLBOX_POSIX_ONLY_INCLUDE
    "#include [<\"](unistd|pty|signal|fcntl|dirent|termios|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+|support/raw_http|support/server_process)\\.h")

function(quillbox_drop_posix_only list_name)
  set(kept)
  foreach(source ${${list_name}})
    file(STRINGS ${source} posix_includes REGEX "${QUILLBOX_POSIX_ONLY_INCLUDE}")
    if(NOT posix_includes AND NOT source MATCHES "/tests/http/")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${list_name} ${kept} PARENT_SCOPE)
endfunction()
