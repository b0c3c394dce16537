# Run by CPack once it has made the Windows zip (CPACK_POST_BUILD_SCRIPTS):
# writes the zip again with its entries sorted by name and every one dated
# CPACK_VAULTIX_EPOCH, so that one tree packed twice gives the same bytes.
# CPack itself stores each file's access and change times, which no build
# can fix. Without python3 or a time the zip stays as CPack made it.
if(NOT CPACK_VAULTIX_EPOCH OR NOT CPACK_VAULTIX_PYTHON)
  return()
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_VAULTIX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/zip_times.py ${CPACK_VAULTIX_EPOCH} ${zip}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not date the entries of ${zip}")
  endif()
endforeach()
