# Run by CPack on the staged files of the Windows zip, before it packs
# them: gives every file and folder the time CPACK_VAULTIX_EPOCH (a Unix
# time), so that the zip holds no build time. Zip stores local times, so
# they are taken in UTC whatever the build machine's zone.
if(NOT CPACK_VAULTIX_EPOCH)
  return()
endif()
set(ENV{TZ} UTC)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
  execute_process(COMMAND touch -h -d @${CPACK_VAULTIX_EPOCH} "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the time of ${path}")
  endif()
endforeach()
